#pragma once

#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <string>

namespace fennex::shell::webview2 {

// The loader library that ships beside fennex.exe and its three entry points. Owns the module:
// the entry points are valid while the object lives.
class WebView2Loader {
 public:
  using CreateEnvironment = decltype(&::CreateCoreWebView2EnvironmentWithOptions);
  using AvailableVersion = decltype(&::GetAvailableCoreWebView2BrowserVersionString);
  using CompareVersions = decltype(&::CompareBrowserVersions);

  struct Entries {
    CreateEnvironment createEnvironment = nullptr;
    AvailableVersion availableVersion = nullptr;
    CompareVersions compareVersions = nullptr;
  };

  // Takes `module` (null for entry points that live elsewhere, as a test's stand-ins do).
  WebView2Loader(HMODULE module, Entries entries) noexcept : module_(module), entries_(entries) {}
  WebView2Loader(WebView2Loader&& other) noexcept;
  WebView2Loader& operator=(WebView2Loader&& other) noexcept;
  WebView2Loader(const WebView2Loader&) = delete;
  WebView2Loader& operator=(const WebView2Loader&) = delete;
  ~WebView2Loader();

  CreateEnvironment createEnvironment() const noexcept { return entries_.createEnvironment; }
  AvailableVersion availableVersion() const noexcept { return entries_.availableVersion; }
  CompareVersions compareVersions() const noexcept { return entries_.compareVersions; }

 private:
  HMODULE module_ = nullptr;
  Entries entries_;
};

// The text shown and returned when the library is not beside the executable.
inline constexpr const char* kLoaderMissingText =
    "WebView2Loader.dll was not found next to fennex.exe. Please reinstall Fennex.";

// Loads the library from exactly `file` (a full path: never a search of PATH or the current
// folder) and looks up its entry points; the error text is for the user.
std::expected<WebView2Loader, std::string> loadWebView2LoaderFrom(
    const std::filesystem::path& file);

// Loads WebView2Loader.dll from the executable's own folder. On failure it has already told the
// user in an "Error" box; the caller only reports the returned text.
std::expected<WebView2Loader, std::string> loadWebView2Loader();

}  // namespace fennex::shell::webview2
