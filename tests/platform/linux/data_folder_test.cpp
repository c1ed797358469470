/*
 * Checks which folder the environment selects for the data and how that folder is made private to
 * the user. dataFolder() takes APPDATA, then XDG_DATA_HOME, then HOME, and falls back to a
 * relative path; the other tests pass its result to createPrivateFolder(). They cover missing
 * parents, an existing folder with a wider mode, files in the way and a relative path. The
 * environment and the current directory belong to the whole process, so these tests must not run
 * on parallel threads.
 */
#include "platform/data_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace fennex::platform {
namespace {

namespace fs = std::filesystem;

using test::modeOf;
using test::ScopedEnv;

class DataFolderTest : public ::testing::Test {
 protected:
  const test::TempFolder folder_{"fennex-folder"};
  const fs::path root_ = folder_.path();
};

TEST(DataFolderResolution, FollowsTheEnvironmentInOrderOnEveryCall) {
  struct Case {
    const char* appData;
    const char* xdgDataHome;
    const char* home;
    const char* expected;
  };
  // An empty variable counts as unset: with APPDATA "" and XDG_DATA_HOME "/x/data" the result is
  // /x/data/Fennex. Only HOME gets .local/share added.
  const Case cases[] = {
      {"/a/roaming", "/x/data", "/h", "/a/roaming/Fennex"},
      {"", "/x/data", "/h", "/x/data/Fennex"},
      {nullptr, "/x/data", "/h", "/x/data/Fennex"},
      {nullptr, "", "/h", "/h/.local/share/Fennex"},
      {"", nullptr, "/h", "/h/.local/share/Fennex"},
      {nullptr, nullptr, "", "Fennex"},
      {nullptr, nullptr, nullptr, "Fennex"},
  };
  for (const Case& c : cases) {
    // All three variables are set or cleared in every case, so the values of the machine running
    // the test cannot leak in.
    ScopedEnv appData("APPDATA", c.appData);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(dataFolder(), fs::path(c.expected))
        << "APPDATA=" << (c.appData ? c.appData : "(unset)")
        << " XDG_DATA_HOME=" << (c.xdgDataHome ? c.xdgDataHome : "(unset)")
        << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

TEST_F(DataFolderTest, CreatesMissingParentsAllPrivate) {
  ScopedEnv appData("APPDATA", (root_ / "one" / "two").c_str());

  auto folder = createPrivateFolder(dataFolder());

  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, root_ / "one" / "two" / "Fennex");
  EXPECT_TRUE(fs::is_directory(*folder));
  // Every level made on the way must be 0700, not just the last; a plain mkdir with mode 0777
  // under the common umask 022 would leave 0755.
  for (const fs::path& made : {root_ / "one", root_ / "one" / "two", *folder}) {
    EXPECT_EQ(modeOf(made), 0700u) << made;
  }
}

TEST_F(DataFolderTest, ExistingFolderIsNoErrorAndIsNarrowedToTheUser) {
  ScopedEnv appData("APPDATA", root_.c_str());
  fs::create_directory(root_ / "Fennex");
  ::chmod((root_ / "Fennex").c_str(), 0755);
  std::ofstream(root_ / "Fennex" / "history.json") << "[]";

  auto folder = createPrivateFolder(dataFolder());

  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(modeOf(*folder), 0700u);
  EXPECT_TRUE(fs::exists(*folder / "history.json"));
  EXPECT_EQ(modeOf(root_), 0700u) << "an existing parent is left alone (mkdtemp made it 0700)";
}

TEST_F(DataFolderTest, AFileInTheWayGivesTheSystemsErrorText) {
  std::ofstream(root_ / "plain") << "x";
  struct Case {
    fs::path appData;
    std::string expected;
  };
  // The error names the first path that could not be made. For plain/deeper the wanted folder is
  // plain/deeper/Fennex, but the work already stops at plain/deeper.
  const Case cases[] = {
      {root_ / "plain", "mkdir " + (root_ / "plain" / "Fennex").string() + ": not a directory"},
      {root_ / "plain" / "deeper",
       "mkdir " + (root_ / "plain" / "deeper").string() + ": not a directory"},
  };
  for (const Case& c : cases) {
    ScopedEnv appData("APPDATA", c.appData.c_str());
    auto folder = createPrivateFolder(dataFolder());
    ASSERT_FALSE(folder.has_value()) << c.appData;
    EXPECT_EQ(folder.error(), c.expected);
  }

  // The data folder's own name taken by a file.
  ScopedEnv appData("APPDATA", root_.c_str());
  std::ofstream(root_ / "Fennex") << "x";
  auto folder = createPrivateFolder(dataFolder());
  ASSERT_FALSE(folder.has_value());
  // mkdir() on an existing file reports that it exists, so this text requires a look at what
  // stands at the path.
  EXPECT_EQ(folder.error(), "mkdir " + (root_ / "Fennex").string() + ": not a directory");
}

TEST_F(DataFolderTest, RelativeFolderLandsUnderTheCurrentDirectory) {
  ScopedEnv appData("APPDATA", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  fs::path previous = fs::current_path();
  fs::current_path(root_);

  auto folder = createPrivateFolder(dataFolder());

  // Restored before the first ASSERT, because a failing one returns at once and would leave later
  // tests in this temporary folder.
  fs::current_path(previous);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, fs::path("Fennex"));
  EXPECT_TRUE(fs::is_directory(root_ / "Fennex"));
}

}  // namespace
}  // namespace fennex::platform
