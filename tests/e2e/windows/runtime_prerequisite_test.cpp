/*
 * Drives the real fennex.exe through its question about the WebView2 runtime and follows each
 * answer to its end: Cancel, a second start meanwhile, and OK with the download failing or
 * bringing an unsigned file. A test starts the process, waits for its box, presses a button, then
 * compares what reaches standard error. Environment variables are set before the process starts,
 * since a child gets its environment at creation. This test program doubles as the installer that
 * is served.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it builds on

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "support/scripted_server.hpp"
#include "support/windows/installer_stand_in.hpp"
#include "tests/e2e/windows/fennex_process.hpp"

namespace fennex::e2e {
namespace {

constexpr const char* kMissingRuntimeText =
    "The WebView2 runtime is required. Press Ok to download and install. Note: The installer "
    "will download silently so please wait.";

using fennex::test::kInstallerMarkerVariable;
// Wanted for the call, not the value: it runs during static initialisation, ahead of the tests, so
// that this program can act as the installer when started as one.
[[maybe_unused]] const bool standInMode = fennex::test::runAsInstallerStandIn();

class RuntimePrerequisite : public FennexRun {
 protected:
  // Starts fennex.exe and waits for its question about the runtime.
  HWND startUntilAsked(FennexProcess& fennex) {
    // A null result covers both a failed start and a missing box, so callers must stop on it with
    // ASSERT_NE.
    if (!fennex.started()) return nullptr;
    HWND box = waitForMessageBox(fennex.id(), L"Missing Requirements");
    if (box == nullptr) {
      // ADD_FAILURE rather than an ASSERT macro, which cannot be used in a function that returns a
      // value.
      ADD_FAILURE() << "no \"Missing Requirements\" box; stderr: " << fennex.standardError();
    }
    return box;
  }
};

TEST_F(RuntimePrerequisite, AsksForTheRuntimeAndCancelEndsTheStart) {
  FennexProcess fennex(fennexExe());
  HWND asked = startUntilAsked(fennex);
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(messageBoxText(asked), kMissingRuntimeText);

  pressButton(asked, IDCANCEL);
  const auto status = fennex.waitForExit();
  ASSERT_TRUE(status) << "fennex.exe still runs after Cancel";
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(linesOf(fennex.standardError()),
            std::vector<std::string>{"Error: WebView2 runtime not installed"});
}

// While the first start waits for an answer, a second finds no window to bring forward.
TEST_F(RuntimePrerequisite, ASecondStartFindsNoWindowWhileTheFirstAsks) {
  FennexProcess first(fennexExe());
  HWND asked = startUntilAsked(first);
  ASSERT_NE(asked, nullptr);

  // Started only now that the first shows its box, so there is no doubt which of the two is the
  // existing instance.
  FennexProcess second(fennexExe());
  const auto secondStatus = second.waitForExit();
  ASSERT_TRUE(secondStatus) << "the second start did not end";
  EXPECT_EQ(*secondStatus, 0u);
  const auto lines = linesOf(second.standardError());
  ASSERT_EQ(lines.size(), 1u) << second.standardError();
  const std::string prefix = "Found existing instance but failed to focus window: ";
  // What follows the prefix is the system's own wording, which can vary between machines, so only
  // its presence is checked.
  EXPECT_TRUE(lines[0].starts_with(prefix)) << lines[0];
  EXPECT_GT(lines[0].size(), prefix.size()) << "the system's text is missing";

  // The first is still asking, untouched by the second.
  EXPECT_EQ(waitForMessageBox(first.id(), L"Missing Requirements", 0ms), asked);
  pressButton(asked, IDCANCEL);
  const auto firstStatus = first.waitForExit();
  ASSERT_TRUE(firstStatus);
  EXPECT_EQ(linesOf(first.standardError()),
            std::vector<std::string>{"Error: WebView2 runtime not installed"});
}

TEST_F(RuntimePrerequisite, OkWithoutANetworkShowsTheDownloadError) {
  // Held in an optional so that the server can be closed in mid-test, after its address has been
  // taken for the variable.
  std::optional<fennex::test::ScriptedServer> closed;
  closed.emplace([](auto&) {});
  const fennex::test::ScopedEnv url("FENNEX_WEBVIEW2_BOOTSTRAPPER_URL",
                                    closed->url("/fwlink/?LinkId=2124703").c_str());
  closed.reset();  // nothing listens there any more

  FennexProcess fennex(fennexExe());
  HWND asked = startUntilAsked(fennex);
  ASSERT_NE(asked, nullptr);
  pressButton(asked, IDOK);

  HWND error = waitForMessageBox(fennex.id(), L"Error");
  ASSERT_NE(error, nullptr) << fennex.standardError();
  const std::string text = messageBoxText(error);
  // Only the text up to the port is fixed here; the whole text, as read from the box, is expected
  // again on standard error.
  EXPECT_TRUE(
      text.starts_with("The WebView2 installer could not be downloaded from "
                       "http://127.0.0.1:"))
      << text;
  pressButton(error, IDOK);

  const auto status = fennex.waitForExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(linesOf(fennex.standardError()), std::vector<std::string>{"Error: " + text});
  EXPECT_TRUE(std::filesystem::is_empty(temp()));
}

class ServedBootstrapper : public RuntimePrerequisite {
 protected:
  std::filesystem::path marker_ = home_.path() / "installer-ran";
  // Must stay below marker_: members are initialised in declaration order, and this one reads the
  // path.
  fennex::test::ScopedEnv markerEnv_{kInstallerMarkerVariable,
                                     base::narrow(marker_.wstring()).c_str()};
};

// The stand-in leaves its trace when it does run, so its absence below means something.
TEST_F(ServedBootstrapper, TheStandInLeavesATraceWhenRun) {
  // Quoted because a path with blanks could otherwise be split, and kept in a writable string
  // because CreateProcessW may change the buffer.
  std::wstring commandLine = L"\"" + thisProgram().wstring() + L"\" /silent /install";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &started));
  // Without this wait the marker could be looked for before the child has written it.
  WaitForSingleObject(started.hProcess, INFINITE);
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  EXPECT_TRUE(std::filesystem::exists(marker_));
}

TEST_F(ServedBootstrapper, AnUnsignedDownloadIsDeletedAndNeverRun) {
  // The download is this very program, so running it would leave the marker that the last check
  // looks for.
  std::ifstream self(thisProgram(), std::ios::binary);
  const std::string program{std::istreambuf_iterator<char>(self), {}};
  fennex::test::ScriptedServer server([&program](fennex::test::ScriptedExchange& exchange) {
    exchange.reply(200, {{"Content-Type", "application/octet-stream"}}, program);
  });
  const fennex::test::ScopedEnv url("FENNEX_WEBVIEW2_BOOTSTRAPPER_URL",
                                    server.url("/MicrosoftEdgeWebview2Setup.exe").c_str());

  FennexProcess fennex(fennexExe());
  HWND asked = startUntilAsked(fennex);
  ASSERT_NE(asked, nullptr);
  pressButton(asked, IDOK);

  HWND error = waitForMessageBox(fennex.id(), L"Error");
  ASSERT_NE(error, nullptr) << fennex.standardError();
  const std::string text = messageBoxText(error);
  EXPECT_EQ(text, "The downloaded WebView2 installer is not signed. It was deleted and not run.");
  // Gone before the user is told, not only when the run ends.
  EXPECT_FALSE(std::filesystem::exists(temp() / "MicrosoftEdgeWebview2Setup.exe"));
  EXPECT_EQ(server.requestCount(), 1u);
  pressButton(error, IDOK);

  const auto status = fennex.waitForExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(linesOf(fennex.standardError()), std::vector<std::string>{"Error: " + text});
  EXPECT_TRUE(std::filesystem::is_empty(temp()));
  EXPECT_FALSE(std::filesystem::exists(marker_)) << "the unsigned download was started";
}

}  // namespace
}  // namespace fennex::e2e
