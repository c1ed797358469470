#include "shell/webview2/clipboard.hpp"

#include <windows.h>

#include <string_view>
#include <system_error>

#include "base/wide_text.hpp"

namespace fennex::shell::webview2 {
namespace {

// How often, and how far apart, opening a clipboard that another program holds is tried again:
// programs hold it for a few milliseconds while they write.
constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenPauseMs = 20;

// The system's text on one line, so that the diagnostic stays a single line.
std::string systemText(DWORD code) {
  std::string text = std::system_category().message(static_cast<int>(code));
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The clipboard as this thread opened it, closed on every way out.
class OpenClipboardScope {
 public:
  OpenClipboardScope() = default;
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  ~OpenClipboardScope() { CloseClipboard(); }
};

// A clipboard memory object locked while its bytes are copied. The clipboard owns the object:
// it is never freed here, and never left locked.
class GlobalLockScope {
 public:
  explicit GlobalLockScope(HGLOBAL memory) : memory_(memory), data_(GlobalLock(memory)) {}
  GlobalLockScope(const GlobalLockScope&) = delete;
  GlobalLockScope& operator=(const GlobalLockScope&) = delete;
  ~GlobalLockScope() {
    if (data_ != nullptr) GlobalUnlock(memory_);
  }
  const void* data() const { return data_; }

 private:
  HGLOBAL memory_;
  void* data_;
};

}  // namespace

std::expected<std::string, std::string> readClipboardText() {
  DWORD openError = ERROR_SUCCESS;
  bool opened = false;
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    if (attempt > 0) Sleep(kOpenPauseMs);
    // No window of ours: the clipboard is only read, so it needs no owner.
    opened = OpenClipboard(nullptr) != FALSE;
    if (!opened) openError = GetLastError();
  }
  if (!opened) return std::unexpected("the clipboard cannot be opened: " + systemText(openError));
  const OpenClipboardScope closing;

  if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::string();
  const HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr)
    return std::unexpected("the clipboard's text cannot be read: " + systemText(GetLastError()));
  const GlobalLockScope locked(static_cast<HGLOBAL>(data));
  if (locked.data() == nullptr)
    return std::unexpected("the clipboard's text cannot be read: " + systemText(GetLastError()));
  // Another program wrote this: read no further than the memory holds, up to the first NUL.
  const std::wstring_view whole(static_cast<const wchar_t*>(locked.data()),
                                GlobalSize(static_cast<HGLOBAL>(data)) / sizeof(wchar_t));
  return base::narrow(whole.substr(0, whole.find(L'\0')));
}

}  // namespace fennex::shell::webview2
