/*
 * Checks that webViewDataFolderFor joins the executable's file name, extension included, to the
 * app data folder.
 */
#include <gtest/gtest.h>

#include "shell/webview2/web_view_data_folder.hpp"

namespace fennex::shell::webview2 {
namespace {

TEST(WebViewDataFolder, IsNamedAfterTheExecutableUnderAppData) {
  struct Case {
    std::wstring_view appData;
    std::wstring_view executable;
    std::wstring_view expected;
  };
  // A trailing backslash is not doubled, forward slashes in the folder stay as given, and an empty
  // folder or executable gives an empty result.
  const Case cases[] = {
      {L"C:\\Users\\张 三\\AppData\\Roaming",
       L"C:\\Users\\张 三\\AppData\\Local\\Programs\\Fennex\\fennex.exe",
       L"C:\\Users\\张 三\\AppData\\Roaming\\fennex.exe"},
      {L"D:\\data\\", L"D:\\tools\\Renamed.exe", L"D:\\data\\Renamed.exe"},
      {L"Z:/tmp/appdata", L"Z:/build/fennex.exe", L"Z:/tmp/appdata\\fennex.exe"},
      {L"", L"C:\\fennex.exe", L""},
      {L"C:\\AppData", L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(webViewDataFolderFor(c.appData, c.executable), c.expected);
}

}  // namespace
}  // namespace fennex::shell::webview2
