#include "shell/webview2/bootstrapper_install.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it builds on

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/wide_text.hpp"
#include "shell/webview2/bootstrapper_run.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_folder.hpp"
#include "support/windows/installer_stand_in.hpp"
#include "tests/shell/windows/runtime_test_files.hpp"

namespace fennex::shell::webview2 {
namespace {

using fennex::test::kInstallerMarkerVariable;
[[maybe_unused]] const bool standInMode = fennex::test::runAsInstallerStandIn();

std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Bootstrapper : public ::testing::Test {
 protected:
  bool folderIsEmpty() const { return std::filesystem::is_empty(folder_.path()); }
  bool ran() const { return std::filesystem::exists(marker_); }

  fennex::test::TempFolder folder_{"fennex-bootstrapper"};
  fennex::test::TempFolder traces_{"fennex-bootstrapper-traces"};
  std::filesystem::path marker_ = traces_.path() / "ran.txt";
  fennex::test::ScopedEnv markerEnv_{kInstallerMarkerVariable,
                                     base::narrow(marker_.wstring()).c_str()};
};

// What the stand-in shows of the real one's start: it runs with the arguments, is waited for,
// and its status comes back, while the caller keeps the file open against writers.
TEST_F(Bootstrapper, RunsTheInstallerWithItsArgumentsAndReturnsItsStatus) {
  const auto installer = folder_.path() / kBootstrapperFileName;
  ASSERT_TRUE(std::filesystem::copy_file(test::thisProgram(), installer));
  const HANDLE held = CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const fennex::test::ScopedEnv status(fennex::test::kInstallerStatusVariable, "7");

  const auto ended = runBootstrapper(installer);
  CloseHandle(held);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, 7u);
  ASSERT_TRUE(ran());
  EXPECT_TRUE(bytesOf(marker_).ends_with(" /silent /install")) << bytesOf(marker_);
}

TEST_F(Bootstrapper, ReportsAProgramThatCannotStart) {
  const auto ended = runBootstrapper(folder_.path() / "absent.exe");
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().starts_with("The WebView2 installer could not be started: "))
      << ended.error();
}

struct InstallCase {
  const char* name;
  // What the server at the bootstrapper address answers; null: nothing listens there.
  std::function<void(fennex::test::ScriptedExchange&)> answer;
  std::string expected;  // in the error text
};

// Test names carry the case name; gtest would print the raw bytes.
void PrintTo(const InstallCase& value, std::ostream* out) {
  *out << value.name;
}

class BootstrapperInstall : public Bootstrapper,
                            public ::testing::WithParamInterface<InstallCase> {};

// Nothing that the address serves runs unless Microsoft signed it, and nothing stays behind.
TEST_P(BootstrapperInstall, RefusesAndLeavesNothingBehind) {
  std::optional<fennex::test::ScriptedServer> server;
  server.emplace(GetParam().answer ? GetParam().answer : [](auto&) {});
  const std::string url = server->url("/fwlink/?LinkId=2124703");
  if (!GetParam().answer) server.reset();  // a closed port

  const auto installed = installWithBootstrapper(url, folder_.path());
  ASSERT_FALSE(installed) << "status " << *installed;
  EXPECT_NE(installed.error().find(GetParam().expected), std::string::npos) << installed.error();
  EXPECT_TRUE(folderIsEmpty());
  EXPECT_FALSE(ran());
}

void serveFile(fennex::test::ScriptedExchange& exchange, const std::filesystem::path& file) {
  // The way go.microsoft.com answers: a redirect to the file itself.
  if (exchange.request().path != "/setup.exe") return (void)exchange.redirect(302, "/setup.exe");
  exchange.reply(200, {{"Content-Type", "application/octet-stream"}}, bytesOf(file));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BootstrapperInstall,
    ::testing::Values(
        InstallCase{"UnsignedProgram",
                    [](auto& exchange) { serveFile(exchange, test::thisProgram()); },
                    "The downloaded WebView2 installer is not signed. It was deleted and not run."},
        // Signed by Microsoft, so it passes the check, but it is a library: starting it fails.
        InstallCase{"MicrosoftSignedLibrary",
                    [](auto& exchange) { serveFile(exchange, test::sdkLoaderDll()); },
                    "The WebView2 installer could not be started: "},
        InstallCase{"NotFound", [](auto& exchange) { exchange.reply(404, {}, "gone"); },
                    "the server answered with status 404"},
        InstallCase{"NothingListening", nullptr,
                    "The WebView2 installer could not be downloaded from http://127.0.0.1:"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace fennex::shell::webview2
