#include "platform/reveal.hpp"

#include "platform/file_manager.hpp"

#include <string>

#include "platform/windows/win32.hpp"

namespace fennex::platform {
namespace {

// One argument as CommandLineToArgvW (and the C runtime) reads it back: bare when it holds no
// blank, tab or quote, else quoted, with backslashes doubled where they precede a quote.
std::wstring quoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they are literal.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // Before the closing quote they would escape it.
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

// The system's own reading of a path against the current folder; unlike std::filesystem::absolute
// in this C++ library it leaves network paths (\\server\share) alone.
std::wstring fullPath(const std::filesystem::path& path) {
  const DWORD units = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (units == 0) return path.native();
  std::wstring full(units, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), units, full.data(), nullptr);
  if (written == 0 || written >= units) return path.native();  // the current folder changed
  full.resize(written);
  return full;
}

}  // namespace

std::wstring explorerCommandLine(RevealKind kind, const std::filesystem::path& path) {
  const std::wstring absolute = fullPath(path);
  std::wstring argument = kind == RevealKind::selectFile ? L"/select," : L"";
  argument += absolute;
  return L"explorer " + quoteArgument(argument);
}

namespace detail {

void openFileManager(RevealKind kind, const std::filesystem::path& path) {
  std::wstring commandLine = explorerCommandLine(kind, path);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No application name: explorer is found through the executable search path. Not inherited
  // handles, not waited for.
  if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process) == 0) {
    return;  // the download it follows stands on its own
  }
  const win32::Handle processHandle(process.hProcess);
  const win32::Handle threadHandle(process.hThread);
}

}  // namespace detail

}  // namespace fennex::platform
