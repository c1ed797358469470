#include "shell/webview2/bootstrapper_install.hpp"

#include "base/unique_handle.hpp"
#include "base/wide_text.hpp"
#include "shell/webview2/authenticode.hpp"
#include "shell/webview2/bootstrapper_download.hpp"
#include "shell/webview2/bootstrapper_run.hpp"
#include "shell/webview2/runtime_system_error.hpp"

namespace fennex::shell::webview2 {

namespace {

// Deletes the downloaded file when the install attempt ends, on every path.
class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::filesystem::path file) : file_(std::move(file)) {}
  ~RemovedAtEnd() { DeleteFileW(file_.c_str()); }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  std::filesystem::path file_;
};

}  // namespace

std::expected<DWORD, std::string> installWithBootstrapper(std::string_view url,
                                                          const std::filesystem::path& folder) {
  const std::filesystem::path installer = folder / kBootstrapperFileName;
  const RemovedAtEnd removed(installer);
  if (auto downloaded = downloadBootstrapper(url, installer); !downloaded) {
    return std::unexpected(downloaded.error());
  }

  // Open for reading, shared for reading only, from the signature check until the installer has
  // ended: nothing can replace the checked file before it runs.
  const HANDLE opened = CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return std::unexpected("The downloaded WebView2 installer could not be opened: " +
                           systemErrorText(GetLastError()) + ".");
  }
  base::UniqueHandle<void, CloseHandle> held(opened);
  if (auto signature = checkMicrosoftSignature(installer, held.get()); !signature) {
    held.reset();
    DeleteFileW(installer.c_str());  // before anyone is told, so that nothing can start it
    return std::unexpected("The downloaded WebView2 installer " + signature.error() +
                           ". It was deleted and not run.");
  }
  return runBootstrapper(installer);
}

}  // namespace fennex::shell::webview2
