/*
 * Decides at start-up whether the installed runtime will do and, if the user agrees, has it
 * installed. ensureWebView2Runtime takes the status from runtimeStatus, words the question with
 * installPrompt and passes a temporary folder to installWithBootstrapper. The status is not read
 * again after an installation, so a successful return means that the start may go on, not that the
 * runtime is present.
 */
#include "shell/webview2/runtime_prerequisite.hpp"

#include <windows.h>

#include <filesystem>
#include <vector>

#include "base/unique_handle.hpp"
#include "shell/webview2/bootstrapper_install.hpp"
#include "shell/webview2/runtime_message_box.hpp"
#include "shell/webview2/runtime_system_error.hpp"

namespace fennex::shell::webview2 {

namespace {

std::expected<std::filesystem::path, std::string> temporaryFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // GetTempPathW returns the size it needs, not a length, when the buffer is too small, so a
  // larger value must not be used as one.
  if (length == 0 || length > buffer.size()) {
    return std::unexpected(
        "The temporary folder could not be found: " + systemErrorText(GetLastError()) + ".");
  }
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

}  // namespace

RuntimeStatus runtimeStatus(const WebView2Loader& loader) {
  wchar_t* reported = nullptr;
  const HRESULT found = loader.availableVersion()(nullptr, &reported);
  // The loader allocates the string with the COM task allocator; owning it before the checks frees
  // it on each return.
  const base::UniqueHandle<wchar_t, CoTaskMemFree> version(reported);
  if (FAILED(found) || version == nullptr || *version == L'\0') return RuntimeStatus::missing;
  int order = 0;
  if (FAILED(loader.compareVersions()(version.get(), kMinimumRuntimeVersion, &order))) {
    return RuntimeStatus::outdated;
  }
  return order < 0 ? RuntimeStatus::outdated : RuntimeStatus::current;
}

std::string installPrompt(RuntimeStatus status) {
  const char* what = status == RuntimeStatus::outdated ? "needs updating" : "is required";
  return std::string("The WebView2 runtime ") + what +
         ". Press Ok to download and install. Note: The installer will download silently so "
         "please wait.";
}

std::expected<void, std::string> ensureWebView2Runtime(const WebView2Loader& loader,
                                                       std::string_view bootstrapperUrl) {
  const RuntimeStatus status = runtimeStatus(loader);
  if (status == RuntimeStatus::current) return {};
  if (!askToInstallRuntime(installPrompt(status))) {
    return std::unexpected(std::string(kRuntimeNotInstalledText));
  }
  // Wrapped in a lambda so that a missing folder and a failed installation reach the same error
  // box below.
  auto installed = [&]() -> std::expected<DWORD, std::string> {
    const auto folder = temporaryFolder();
    if (!folder) return std::unexpected(folder.error());
    return installWithBootstrapper(
        bootstrapperUrl.empty() ? kMicrosoftBootstrapperUrl : bootstrapperUrl, *folder);
  }();
  if (!installed) {
    showStartupError(installed.error());
    return std::unexpected(installed.error());
  }
  if (*installed != 0) showStartupError(kRuntimeInstallFailedText);
  return {};
}

}  // namespace fennex::shell::webview2
