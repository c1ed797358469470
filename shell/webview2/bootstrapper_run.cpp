/*
 * Starts the installer as a child process, blocks the calling thread until it ends and passes on
 * its exit status, which is not judged here: a nonzero status is still a value, not an error.
 */
#include "shell/webview2/bootstrapper_run.hpp"

#include "base/unique_handle.hpp"
#include "base/wide_text.hpp"
#include "shell/webview2/runtime_system_error.hpp"

namespace fennex::shell::webview2 {

std::expected<DWORD, std::string> runBootstrapper(const std::filesystem::path& installer) {
  // The quotes keep a path with spaces as one argument. CreateProcessW may write into this buffer,
  // so it must be a modifiable string.
  std::wstring commandLine = L"\"" + installer.wstring() + L"\" " + kBootstrapperArguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(installer.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    return std::unexpected(
        "The WebView2 installer could not be started: " + systemErrorText(GetLastError()) + ".");
  }
  const base::UniqueHandle<void, CloseHandle> process(started.hProcess);
  // Never used, but owned so that the handle is closed.
  const base::UniqueHandle<void, CloseHandle> thread(started.hThread);
  DWORD status = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &status)) {
    return std::unexpected(
        "Waiting for the WebView2 installer failed: " + systemErrorText(GetLastError()) + ".");
  }
  return status;
}

}  // namespace fennex::shell::webview2
