/*
 * Starts fennex.exe from a folder without WebView2Loader.dll and checks that the start ends with
 * one message, shown in a box titled Error and repeated on standard error.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/windows/fennex_process.hpp"

namespace fennex::e2e {
namespace {

using LoaderMissing = FennexRun;

// fennex.exe copied alone into a folder: the loader it needs is not beside it.
TEST_F(LoaderMissing, TheStartStopsWithTheReinstallMessage) {
  const fennex::test::TempFolder install("fennex-alone");
  const auto alone = install.path() / "fennex.exe";
  ASSERT_TRUE(std::filesystem::copy_file(fennexExe(), alone));
  ASSERT_TRUE(std::filesystem::exists(fennexExe().parent_path() / "WebView2Loader.dll"))
      << "the build puts the loader beside fennex.exe; without it this case proves nothing";

  const std::string expected =
      "WebView2Loader.dll was not found next to fennex.exe. Please reinstall Fennex.";
  FennexProcess fennex(alone);
  ASSERT_TRUE(fennex.started());
  HWND error = waitForMessageBox(fennex.id(), L"Error");
  ASSERT_NE(error, nullptr) << fennex.standardError();
  EXPECT_EQ(messageBoxText(error), expected);
  // Pressed only after the text is read, which goes away with the box; the exit waited for below
  // follows this answer.
  pressButton(error, IDOK);

  const auto status = fennex.waitForExit();
  ASSERT_TRUE(status);
  // This failed start still exits with 0, so the failure shows only in the box and the error line.
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(linesOf(fennex.standardError()), std::vector<std::string>{"Error: " + expected});
}

}  // namespace
}  // namespace fennex::e2e
