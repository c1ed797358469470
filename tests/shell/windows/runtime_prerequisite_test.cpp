#include "shell/webview2/runtime_prerequisite.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "shell/webview2/webview2_loader.hpp"
#include "support/temp_folder.hpp"
#include "tests/shell/windows/runtime_test_files.hpp"

namespace fennex::shell::webview2 {
namespace {

// What the stand-in for GetAvailableCoreWebView2BrowserVersionString reports next.
struct Installed {
  HRESULT result = S_OK;
  std::optional<std::wstring> version;
};
// Global because the loader takes a plain function pointer, which has no room for per-test data.
Installed installed;

// Result and version are reported independently, so a case can pair a failure with a version or a
// success with none.
HRESULT STDAPICALLTYPE reportInstalled(PCWSTR, LPWSTR* version) {
  *version = nullptr;
  if (installed.version) {
    const std::size_t bytes = (installed.version->size() + 1) * sizeof(wchar_t);
    *version = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));  // the caller frees it, as with the DLL
    std::memcpy(*version, installed.version->c_str(), bytes);
  }
  return installed.result;
}

struct StatusCase {
  const char* name;
  Installed installed;
  RuntimeStatus expected;
};

// Test names carry the case name; gtest would print the raw bytes.
void PrintTo(const StatusCase& value, std::ostream* out) {
  *out << value.name;
}

class RuntimeStatusTest : public ::testing::TestWithParam<StatusCase> {};

// The installed version comes from a stand-in; the comparison is the SDK loader's own.
TEST_P(RuntimeStatusTest, ComparesTheInstalledVersionWithTheMinimum) {
  // Must outlive loader, which is built with a null module and borrows a function that lives in
  // the library sdk keeps loaded.
  auto sdk = loadWebView2LoaderFrom(test::sdkLoaderDll());
  ASSERT_TRUE(sdk) << sdk.error();
  const WebView2Loader loader(nullptr, {.createEnvironment = nullptr,
                                        .availableVersion = &reportInstalled,
                                        .compareVersions = sdk->compareVersions()});
  installed = GetParam().installed;
  EXPECT_EQ(runtimeStatus(loader), GetParam().expected);
}

const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
INSTANTIATE_TEST_SUITE_P(
    Versions, RuntimeStatusTest,
    ::testing::Values(
        StatusCase{"NoneFound", {kNotFound, std::nullopt}, RuntimeStatus::missing},
        StatusCase{"FailureWithAVersion", {E_FAIL, L"120.0.2210.91"}, RuntimeStatus::missing},
        StatusCase{"SuccessWithoutAVersion", {S_OK, std::nullopt}, RuntimeStatus::missing},
        StatusCase{"EmptyVersion", {S_OK, L""}, RuntimeStatus::missing},
        StatusCase{"OlderMajor", {S_OK, L"93.0.961.52"}, RuntimeStatus::outdated},
        StatusCase{"OneBuildShort", {S_OK, L"94.0.992.30"}, RuntimeStatus::outdated},
        StatusCase{"ExactlyTheMinimum", {S_OK, L"94.0.992.31"}, RuntimeStatus::current},
        // Numeric, not text, order: 1000 > 992 although "1" < "9".
        StatusCase{"LongerBuildNumber", {S_OK, L"94.0.1000.0"}, RuntimeStatus::current},
        StatusCase{"NewerMajor", {S_OK, L"120.0.2210.91"}, RuntimeStatus::current},
        StatusCase{"Unreadable", {S_OK, L"not a version"}, RuntimeStatus::outdated}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RuntimePrompt, NamesWhetherTheRuntimeIsMissingOrOld) {
  EXPECT_EQ(installPrompt(RuntimeStatus::missing),
            "The WebView2 runtime is required. Press Ok to download and install. Note: The "
            "installer will download silently so please wait.");
  EXPECT_EQ(installPrompt(RuntimeStatus::outdated),
            "The WebView2 runtime needs updating. Press Ok to download and install. Note: The "
            "installer will download silently so please wait.");
}

TEST(WebView2LoaderLoad, FindsAllThreeEntryPointsInTheSdkLibrary) {
  auto loader = loadWebView2LoaderFrom(test::sdkLoaderDll());
  ASSERT_TRUE(loader) << loader.error() << " (" << test::sdkLoaderDll() << ")";
  EXPECT_NE(loader->createEnvironment(), nullptr);
  EXPECT_NE(loader->availableVersion(), nullptr);
  EXPECT_NE(loader->compareVersions(), nullptr);

  // Moving hands the module over: the moved-to object still works after the first is gone
  // (had both owned it, the first one's end would have unloaded the library).
  WebView2Loader moved = std::move(*loader);
  // Replacing the value with an error destroys the moved-from loader here, while moved is still in
  // use.
  loader = std::unexpected(std::string("destroyed"));
  // Starts at 0 so that a comparison that wrote nothing would fail the check for a negative order.
  int order = 0;
  ASSERT_EQ(moved.compareVersions()(L"1.0.0.0", L"2.0.0.0", &order), S_OK);
  EXPECT_LT(order, 0);
}

TEST(WebView2LoaderLoad, TellsAMissingLibraryFromABrokenOne) {
  const fennex::test::TempFolder folder("fennex-loader");
  const auto notALibrary = folder.path() / "WebView2Loader.dll";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load is tried.
  std::ofstream(notALibrary) << "not a library";
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);

  const auto missing = loadWebView2LoaderFrom(folder.path() / "absent" / "WebView2Loader.dll");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "WebView2Loader.dll was not found next to fennex.exe. Please reinstall Fennex.");

  // The file exists under the right name but is no library image, so the error must differ from
  // the one for an absent file.
  const auto broken = loadWebView2LoaderFrom(notALibrary);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("could not be loaded"), std::string::npos) << broken.error();

  // A real library, but not the loader.
  const auto other = loadWebView2LoaderFrom(std::filesystem::path(system) / "version.dll");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("lacks an entry point"), std::string::npos) << other.error();
}

}  // namespace
}  // namespace fennex::shell::webview2
