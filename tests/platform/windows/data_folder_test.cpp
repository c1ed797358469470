/*
 * Checks where dataFolder points and what createPrivateFolder does there. The location follows the
 * APPDATA variable, so each test sets that first and then asks for the folder. Creation is tried
 * with missing parents, an existing folder, files blocking the way and no APPDATA at all.
 */
#include "platform/data_folder.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/utf8_path.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace fennex::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// Asked of the system directly rather than through std::filesystem.
bool isFolder(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so without the first
  // test a missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(DataFolderResolution, FollowsAppDataOnEveryCall) {
  struct Case {
    const char* appData;
    const char* expected;
  };
  // An empty variable and an unset one give the same relative path, "Fennex", with no separator in
  // front that would send it to the root of the drive.
  const Case cases[] = {
      {"C:\\Users\\me\\AppData\\Roaming", "C:\\Users\\me\\AppData\\Roaming\\Fennex"},
      {"C:\\Users\\张 三\\数据 文件夹", "C:\\Users\\张 三\\数据 文件夹\\Fennex"},
      {"", "Fennex"},
      {nullptr, "Fennex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appData ? c.appData : "(unset)");
    // Set anew on each pass, so a path remembered from an earlier call would fail the next case.
    const ScopedEnv appData("APPDATA", c.appData);
    EXPECT_EQ(utf8FromPath(dataFolder()), c.expected);
  }
}

class DataFolderTest : public ::testing::Test {
 protected:
  const test::TempFolder folder_{"fennex-folder"};
  const fs::path root_ = folder_.path();
};

TEST_F(DataFolderTest, CreatesMissingParentsUnderAChineseFolderWithBlanks) {
  // Neither of these two levels exists yet, so three folders have to be made, counting Fennex
  // itself.
  const fs::path base = root_ / u8"数据 文件夹" / u8"用户 一";
  const ScopedEnv appData("APPDATA", utf8FromPath(base).c_str());

  const auto folder = createPrivateFolder(dataFolder());

  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, base / "Fennex");
  EXPECT_TRUE(isFolder(base / "Fennex"));
}

TEST_F(DataFolderTest, AnExistingFolderIsNoErrorAndKeepsItsFiles) {
  const ScopedEnv appData("APPDATA", utf8FromPath(root_).c_str());
  fs::create_directory(root_ / "Fennex");
  std::ofstream(root_ / "Fennex" / "history.json") << "[]";

  const auto folder = createPrivateFolder(dataFolder());

  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_TRUE(fs::exists(*folder / "history.json"));
}

TEST_F(DataFolderTest, AFileInTheWayGivesTheSystemsErrorNamingTheFolder) {
  std::ofstream(root_ / u8"文件 plain") << "x";
  const fs::path cases[] = {
      root_ / u8"文件 plain",             // the data folder's parent is a file
      root_ / u8"文件 plain" / "deeper",  // so is an ancestor further up
  };
  for (const fs::path& appDataPath : cases) {
    SCOPED_TRACE(utf8FromPath(appDataPath));
    const ScopedEnv appData("APPDATA", utf8FromPath(appDataPath).c_str());
    const auto folder = createPrivateFolder(dataFolder());
    ASSERT_FALSE(folder.has_value());
    // No ": " follows the prefix, so the error may name the blocking file itself or a path below
    // it. The check further down, where Fennex itself is the file, includes the ": " and so
    // demands exactly that path.
    EXPECT_TRUE(folder.error().starts_with("mkdir " + utf8FromPath(root_ / u8"文件 plain")))
        << folder.error();
    EXPECT_FALSE(folder.error().ends_with(".")) << folder.error();
  }

  // The data folder's own name taken by a file.
  const ScopedEnv appData("APPDATA", utf8FromPath(root_).c_str());
  // A file now holds the name Fennex, which must count as an error, unlike the existing folder in
  // the test above.
  std::ofstream(root_ / "Fennex") << "x";
  const auto folder = createPrivateFolder(dataFolder());
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().starts_with("mkdir " + utf8FromPath(root_ / "Fennex") + ": "))
      << folder.error();
}

TEST_F(DataFolderTest, WithoutAppDataTheFolderLandsUnderTheCurrentDirectory) {
  const ScopedEnv appData("APPDATA", nullptr);
  const fs::path previous = fs::current_path();
  fs::current_path(root_);

  const auto folder = createPrivateFolder(dataFolder());

  // Restored before the first ASSERT, which could otherwise return with the process still inside
  // the temporary folder. Windows refuses to delete a directory that is some process's current
  // one, and later tests would resolve relative paths against it.
  fs::current_path(previous);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  // The result stays relative, so the folder itself is looked up through root_ now that the
  // current directory has changed back.
  EXPECT_EQ(*folder, fs::path("Fennex"));
  EXPECT_TRUE(isFolder(root_ / "Fennex"));
}

}  // namespace
}  // namespace fennex::platform
