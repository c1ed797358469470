/*
 * Checks how the data store keeps its files on Linux: their permission bits, what a key that does
 * not fit the credentials leads to, and which folder the environment selects. The first two tests
 * use the fixture's store; the last builds one per case, after the variables are set.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/data_store_fixture.hpp"
#include "platform/data_folder.hpp"

// What only Linux has: permission bits, the key file beside the credentials, the XDG folders.
namespace fennex::data_store_test {
namespace {

using test::modeOf;

TEST_F(DataStoreTest, TheKeyAndTheFolderAreTheUsersAloneAndTheHistoryAndSettingsAreReadableByAll) {
  ASSERT_TRUE(store_->setApikey("sk-0123456789abcdef").has_value());
  ASSERT_TRUE(store_->saveHistory("https://v.example/1").has_value());
  ASSERT_TRUE(store_->setFileNaming(FileNaming::work).has_value());

  // The values are octal. 0700 on the folder also keeps other users from reaching the 0644 files
  // inside it.
  EXPECT_EQ(modeOf(credentials()), 0600u);
  EXPECT_EQ(modeOf(history()), 0644u);
  EXPECT_EQ(modeOf(settings()), 0644u);
  EXPECT_EQ(modeOf(folder()), 0700u);
}

TEST_F(DataStoreTest, CredentialsNoKeyOfThisUserOpensGiveTheEmptyKeyAndOneLine) {
  ASSERT_TRUE(store_->setApikey("sk-secret-value").has_value());
  const std::string sealed = contentsOf(credentials());
  // Another user's key in place of ours.
  writeFile(folder() / "protection.key", std::string(64, '7'));

  ::testing::internal::CaptureStderr();
  std::string key = store_->storedApikey();
  std::string diagnostics = ::testing::internal::GetCapturedStderr();

  // The caller gets an empty key rather than an error; the cause goes to stderr, which must not
  // show the key itself.
  EXPECT_EQ(key, "");
  EXPECT_NE(diagnostics.find("cannot be opened"), std::string::npos) << diagnostics;
  EXPECT_EQ(diagnostics.find("sk-secret-value"), std::string::npos);
  EXPECT_EQ(contentsOf(credentials()), sealed) << "reading leaves the file alone";
}

TEST_F(DataStoreTest, WithoutAppDataTheFilesFollowTheXdgFolders) {
  struct Case {
    const char* appData;
    const char* xdgDataHome;
    const char* home;
    fs::path expectedFolder;
  };
  // The rows step down the order of choice: XDG_DATA_HOME, then HOME, then the current directory.
  // The empty APPDATA in the second row must count as unset.
  const Case cases[] = {
      {nullptr, "xdg", "home", "xdg/Fennex"},
      {"", nullptr, "home", "home/.local/share/Fennex"},
      {nullptr, nullptr, nullptr, "cwd/Fennex"},  // under the current directory
  };
  // The current directory belongs to the whole process, so it is put back after the loop for the
  // tests that follow.
  fs::path previous = fs::current_path();
  fs::create_directory(root_ / "cwd");
  fs::current_path(root_ / "cwd");
  for (const Case& c : cases) {
    std::string xdg = c.xdgDataHome ? utf8FromPath(root_ / c.xdgDataHome) : "";
    std::string home = c.home ? utf8FromPath(root_ / c.home) : "";
    ScopedEnv appData("APPDATA", c.appData);
    ScopedEnv xdgEnv("XDG_DATA_HOME", c.xdgDataHome ? xdg.c_str() : nullptr);
    ScopedEnv homeEnv("HOME", c.home ? home.c_str() : nullptr);

    // The program hands its store the platform's data folder.
    DataStore store(platform::dataFolder(), slot_);
    // Clearing writes an empty list even where no history exists yet, which creates the file read
    // below.
    ASSERT_TRUE(store.clearHistory().has_value());
    ASSERT_TRUE(store.setApikey("sk-x").has_value());
    EXPECT_EQ(contentsOf(root_ / c.expectedFolder / "history.json"), "[]") << c.expectedFolder;
    EXPECT_TRUE(fs::exists(root_ / c.expectedFolder / "credentials")) << c.expectedFolder;
    EXPECT_EQ(store.storedApikey(), "sk-x") << c.expectedFolder;
  }
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(folder())) << "nothing landed under APPDATA's old value";
}

}  // namespace
}  // namespace fennex::data_store_test
