/*
 * Checks that reveal requests reach whichever handler is installed, and that replaceRevealHandler
 * swaps handlers and returns the one before. The handler is shared by the whole process, so the
 * fixture installs a recorder before each test and restores the earlier handler afterwards.
 */
#include "platform/reveal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace fennex::platform {
namespace {

namespace fs = std::filesystem;

using Request = std::pair<RevealKind, fs::path>;

// Installs a recorder for one test and puts back whatever was there.
class RevealHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder captures this, so it must not stay installed once the fixture object is gone;
    // TearDown takes it out before that happens.
    previous_ = replaceRevealHandler(
        [this](RevealKind kind, const fs::path& path) { first_.emplace_back(kind, path); });
  }
  void TearDown() override { replaceRevealHandler(std::move(previous_)); }

  std::vector<Request> first_;
  RevealHandler previous_;
};

TEST_F(RevealHandlerTest, RevealsGoToTheInstalledHandlerWithTheirKind) {
  revealFile(fs::path("folder") / "download_001.mp4");
  revealFolder("folder");
  EXPECT_EQ(first_, (std::vector<Request>{
                        {RevealKind::selectFile, fs::path("folder") / "download_001.mp4"},
                        {RevealKind::openFolder, fs::path("folder")},
                    }));
}

TEST_F(RevealHandlerTest, ReplacingHandsBackTheHandlerItReplaces) {
  std::vector<Request> second;
  RevealHandler replaced = replaceRevealHandler(
      [&second](RevealKind kind, const fs::path& path) { second.emplace_back(kind, path); });
  // Goes to the second recorder alone, which is why first_ holds nothing but the direct call made
  // below.
  revealFolder("b");
  ASSERT_TRUE(replaced);
  replaced(RevealKind::selectFile, "a");  // the first recorder, handed back intact

  EXPECT_EQ(second, (std::vector<Request>{{RevealKind::openFolder, fs::path("b")}}));
  EXPECT_EQ(first_, (std::vector<Request>{{RevealKind::selectFile, fs::path("a")}}));
  // Putting it back routes reveals to it again.
  replaceRevealHandler(std::move(replaced));
  revealFolder("c");
  // first_ already holds the request for "a", so its last entry is the one to compare, and second
  // must still have its single request for "b".
  EXPECT_EQ(first_.back(), (Request{RevealKind::openFolder, fs::path("c")}));
  EXPECT_EQ(second.size(), 1u);
}

}  // namespace
}  // namespace fennex::platform
