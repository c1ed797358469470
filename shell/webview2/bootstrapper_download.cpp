/*
 * Fetches one address with a synchronous WinHTTP GET and streams the body to a file. The address
 * is split first, then session, connection and request are opened in that order, each from the one
 * before. The target is created only once a 200 status is known, so an earlier failure leaves an
 * existing file untouched. Each failure returns at once as one sentence naming the address, and
 * the handle wrappers close what was opened.
 */
#include "shell/webview2/bootstrapper_download.hpp"

#include <windows.h>
#include <winhttp.h>

#include <string>
#include <type_traits>
#include <vector>

#include "base/unique_handle.hpp"
#include "base/wide_text.hpp"
#include "shell/webview2/runtime_system_error.hpp"

namespace fennex::shell::webview2 {

namespace {

using Internet = base::UniqueHandle<void, WinHttpCloseHandle>;
using File = base::UniqueHandle<void, CloseHandle>;

std::string failure(std::string_view url, std::string_view why) {
  return "The WebView2 installer could not be downloaded from " + std::string(url) + ": " +
         std::string(why) + ".";
}

// WinHTTP's own errors (12xxx): the common ones in words (Wine's winhttp.dll has no texts), the
// rest as the system tells them.
std::string lastWinHttpError() {
  // Read before anything else, since a later system call could overwrite the thread's last error.
  const DWORD error = GetLastError();
  const char* text = nullptr;
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "the server's name could not be looked up";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "the server could not be reached";
      break;
    case ERROR_WINHTTP_TIMEOUT:
      text = "the server did not answer in time";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "the connection was lost";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "the secure connection could not be established";
      break;
    default:
      // WinHTTP's messages are stored in its own DLL rather than in the system's table, hence the
      // module handle.
      return systemErrorText(error, GetModuleHandleW(L"winhttp.dll"));
  }
  // A timeout, for example, reads "the server did not answer in time (error 12002)".
  return std::string(text) + " (error " + std::to_string(error) + ")";
}

HINTERNET openSession() {
  // The system's proxy settings where WinHTTP knows them (Windows 8.1 and later); otherwise the
  // proxy configured for WinHTTP.
  HINTERNET session = WinHttpOpen(L"Fennex", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  // Any failure of the first attempt leads here; if this one fails as well, the last error the
  // caller reports is from this second call.
  if (session == nullptr) {
    session = WinHttpOpen(L"Fennex", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  return session;
}

}  // namespace

std::expected<void, std::string> downloadBootstrapper(std::string_view url,
                                                      const std::filesystem::path& target,
                                                      std::chrono::milliseconds stepLimit) {
  const std::wstring wideUrl = base::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A null pointer with a nonzero length asks WinHttpCrackUrl to point into wideUrl instead of
  // copying, so wideUrl must stay alive and unchanged while parts is read.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    return std::unexpected(failure(url, "the address is not an http or https address"));
  }
  // The parts are not NUL-terminated, so they are copied by length. The query comes separately and
  // is joined again: "/get" and "?id=1" become "/get?id=1".
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // Declared before the connection and the request so that it is destroyed after them: handles
  // close in the reverse order of opening.
  const Internet session(openSession());
  if (!session) return std::unexpected(failure(url, lastWinHttpError()));
  // The same limit applies separately to resolving, connecting, sending and receiving, so a whole
  // download may take longer than one limit. The default of 30 seconds becomes 30000. WinHTTP
  // takes 0 as no limit at all.
  const int limit = static_cast<int>(stepLimit.count());
  WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
  const Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return std::unexpected(failure(url, lastWinHttpError()));
  // Encryption follows from the scheme through this flag; the port passed to WinHttpConnect does
  // not switch it on.
  const Internet request(
      WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return std::unexpected(failure(url, lastWinHttpError()));
  // Redirects are followed inside these calls, so the status read below is that of the final
  // answer.
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return std::unexpected(failure(url, lastWinHttpError()));
  }
  DWORD status = 0;
  DWORD statusSize = sizeof status;
  // The number flag makes WinHTTP store a DWORD in status; without it the header would come back
  // as text.
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::unexpected(failure(url, lastWinHttpError()));
  }
  if (status != 200) {
    return std::unexpected(
        failure(url, "the server answered with status " + std::to_string(status)));
  }

  // Share mode 0 keeps others from opening the file while it is being written. CreateFileW reports
  // failure as INVALID_HANDLE_VALUE, not null, so the raw handle is tested before a File takes it
  // over.
  const HANDLE created = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) {
    return std::unexpected(
        failure(url, "the file " + base::narrow(target.wstring()) +
                         " could not be created: " + systemErrorText(GetLastError())));
  }
  // Closes the file on return, which the caller needs before it can open the unshared file itself.
  const File file(created);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    DWORD received = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                         &received)) {
      return std::unexpected(failure(url, lastWinHttpError()));
    }
    // A successful read of zero bytes marks the end of the body. Reads may return less than the
    // buffer's 65536 bytes, so a body of 150000 bytes takes at least three.
    if (received == 0) break;
    DWORD written = 0;
    // A short write counts as a failure, so success means every received byte was written.
    if (!WriteFile(file.get(), buffer.data(), received, &written, nullptr) || written != received) {
      return std::unexpected(failure(url, "writing " + base::narrow(target.wstring()) +
                                              " failed: " + systemErrorText(GetLastError())));
    }
  }
  return {};
}

}  // namespace fennex::shell::webview2
