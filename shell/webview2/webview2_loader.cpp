/*
 * Finds WebView2Loader.dll beside the executable, loads it and resolves the entry points the
 * program calls. loadWebView2Loader works out the path and shows any error; loadWebView2LoaderFrom
 * does the loading and only returns the text. The resulting object owns the module, and since the
 * entry points lie inside it, a move hands over both together and leaves the source empty.
 */
#include "shell/webview2/webview2_loader.hpp"

#include <bit>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/unique_handle.hpp"
#include "shell/webview2/runtime_message_box.hpp"
#include "shell/webview2/runtime_system_error.hpp"

namespace fennex::shell::webview2 {

namespace {

template <class Entry>
bool lookUp(HMODULE module, const char* name, Entry& entry) {
  const FARPROC found = GetProcAddress(module, name);
  // The entry keeps its old value when the name is not found; bit_cast compiles only if both
  // pointer types have the same size.
  if (found != nullptr) entry = std::bit_cast<Entry>(found);
  return found != nullptr;
}

// The running executable's full path, however long.
std::expected<std::filesystem::path, DWORD> executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(GetLastError());
    // A length equal to the buffer size means the path was cut, so the loop doubles the buffer and
    // asks again.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

// The source is left with a null module, so its destructor does not free the library the new
// object now owns.
WebView2Loader::WebView2Loader(WebView2Loader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), entries_(std::exchange(other.entries_, {})) {}

WebView2Loader& WebView2Loader::operator=(WebView2Loader&& other) noexcept {
  // Without this test a self-move would free the module and then keep the stale handle.
  if (this != &other) {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = std::exchange(other.module_, nullptr);
    entries_ = std::exchange(other.entries_, {});
  }
  return *this;
}

WebView2Loader::~WebView2Loader() {
  if (module_ != nullptr) FreeLibrary(module_);
}

std::expected<WebView2Loader, std::string> loadWebView2LoaderFrom(
    const std::filesystem::path& file) {
  std::error_code ignored;
  // With the error code, a path that cannot be examined gives false instead of throwing, and is
  // reported as missing like a folder of that name.
  if (!std::filesystem::is_regular_file(file, ignored)) return std::unexpected(kLoaderMissingText);
  const HMODULE module = LoadLibraryW(file.c_str());
  if (module == nullptr) {
    return std::unexpected("WebView2Loader.dll next to fennex.exe could not be loaded: " +
                           systemErrorText(GetLastError()) + ". Please reinstall Fennex.");
  }
  // Holds the library until the entry points are found: the early return below unloads it, and
  // release() passes it to the loader object.
  base::UniqueHandle<std::remove_pointer_t<HMODULE>, FreeLibrary> owned(module);
  WebView2Loader::Entries entries;
  if (!lookUp(module, "CreateCoreWebView2EnvironmentWithOptions", entries.createEnvironment) ||
      !lookUp(module, "GetAvailableCoreWebView2BrowserVersionString", entries.availableVersion) ||
      !lookUp(module, "CompareBrowserVersions", entries.compareVersions)) {
    return std::unexpected(
        std::string("WebView2Loader.dll next to fennex.exe lacks an entry point Fennex needs. "
                    "Please reinstall Fennex."));
  }
  return WebView2Loader(owned.release(), entries);
}

std::expected<WebView2Loader, std::string> loadWebView2Loader() {
  // The lambda gathers both kinds of failure, so that one place shows the box.
  auto loaded = []() -> std::expected<WebView2Loader, std::string> {
    const auto exe = executablePath();
    if (!exe) {
      return std::unexpected("The location of fennex.exe could not be read: " +
                             systemErrorText(exe.error()));
    }
    return loadWebView2LoaderFrom(exe->parent_path() / L"WebView2Loader.dll");
  }();
  if (!loaded) showStartupError(loaded.error());
  return loaded;
}

}  // namespace fennex::shell::webview2
