/*
 * Checks that replacing a file leaves either the complete new contents or the untouched old ones,
 * and that reading tells a missing file from an unreadable one. The fixture gives each test one
 * target path in a temporary folder, and the replacement tests list that folder to catch a
 * leftover temporary. Failures come from real system conditions: a file size limit in a forked
 * child, a folder in the target's place and a parent that does not exist. The expected error texts
 * name the failed step, the path the caller gave and the reason.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace fennex::platform {
namespace {

namespace fs = std::filesystem;
using fs::perms;

constexpr perms kPrivate = perms::owner_read | perms::owner_write;
constexpr perms kShared = kPrivate | perms::group_read | perms::others_read;

using test::contentsOf;
using test::modeOf;

// Sorted because directory_iterator gives no fixed order. Dot files are listed too, so a hidden
// temporary does not escape the comparison.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  // The members initialise one another in declaration order: folder_, then root_, then target_.
  const test::TempFolder folder_{"fennex-atomic"};
  const fs::path root_ = folder_.path();
  const fs::path target_ = root_ / "history.json";
};

TEST_F(AtomicFileTest, WritesExactBytesWithTheGivenModeAndLeavesNoTemporary) {
  struct Case {
    std::string contents;
    perms mode;
    unsigned expectedMode;
  };
  // Each case replaces the file the previous one left, so sizes go 2, 9, 0, 100000 and the mode
  // changes both ways. The explicit length 9 keeps the leading zero byte, which would otherwise
  // end the string at once.
  const Case cases[] = {
      {"[]", kShared, 0644},
      {std::string("\0sealed\xff\n", 9), kPrivate, 0600},
      {"", kShared, 0644},
      {std::string(100'000, 'x'), kPrivate, 0600},
  };
  // An old file with wider bits: the replacement gets exactly the mode asked for.
  std::ofstream(target_) << "old contents that are longer than some of the new ones";
  ::chmod(target_.c_str(), 0666);
  for (const Case& c : cases) {
    auto written = replaceFileAtomically(target_, c.contents, c.mode);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(contentsOf(target_), c.contents);
    EXPECT_EQ(modeOf(target_), c.expectedMode);
    EXPECT_EQ(namesIn(root_), std::vector<std::string>{"history.json"});
  }
}

TEST_F(AtomicFileTest, AWriteCutShortLeavesTheOldFileWhole) {
  const std::string old = "[\n  {\"url\": \"kept\"}\n]";
  std::ofstream(target_) << old;

  // The child may write at most 1 KiB per file, like a disk that fills up part-way.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit binds only the child and regular files, so the pipe still works. With SIGXFSZ
    // ignored, a write past 1024 bytes fails with an error instead of killing the process.
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = replaceFileAtomically(target_, std::string(64 * 1024, 'n'), kShared);
    std::string report = written ? "succeeded" : written.error();
    ssize_t ignored = ::write(pipeFds[1], report.data(), report.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string report;
  char buffer[512];
  // read() gives 0 only once every write end is closed, which is why the parent closes its own
  // copy first. Draining before waitpid() also keeps the child from blocking on a full pipe.
  for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));

  EXPECT_EQ(report, "write " + target_.string() + ": file too large");
  EXPECT_EQ(contentsOf(target_), old);
  EXPECT_EQ(namesIn(root_), std::vector<std::string>{"history.json"});
}

TEST_F(AtomicFileTest, FailuresNameTheTargetAndCleanUp) {
  // A target that is a folder: everything succeeds up to the rename.
  fs::create_directory(target_);
  std::ofstream(target_ / "inside") << "untouched";
  auto overFolder = replaceFileAtomically(target_, "[]", kShared);
  ASSERT_FALSE(overFolder.has_value());
  EXPECT_EQ(overFolder.error(), "rename " + target_.string() + ": is a directory");
  // The temporary had been written by the time the rename failed, so a single name here shows that
  // it was removed.
  EXPECT_EQ(namesIn(root_), std::vector<std::string>{"history.json"});
  EXPECT_EQ(contentsOf(target_ / "inside"), "untouched");

  // A folder that does not exist: the temporary cannot even be made.
  fs::path missing = root_ / "missing" / "credentials";
  auto inMissing = replaceFileAtomically(missing, "x", kPrivate);
  ASSERT_FALSE(inMissing.has_value());
  EXPECT_EQ(inMissing.error(), "open " + missing.string() + ": no such file or directory");
}

TEST_F(AtomicFileTest, ReadsWholeFilesAndTellsMissingFromUnreadable) {
  std::string binary("a\0b\xfe", 4);
  binary += std::string(40'000, 'z');
  ASSERT_TRUE(replaceFileAtomically(target_, binary, kShared).has_value());
  auto read = readWholeFile(target_);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, binary);

  fs::path missing = root_ / "absent";
  auto absent = readWholeFile(missing);
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().notFound());
  EXPECT_EQ(absent.error().message, "open " + missing.string() + ": no such file or directory");

  // On Linux a folder can be opened for reading and only the read fails, hence "read" in this
  // message and "open" in the one above.
  auto folder = readWholeFile(root_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_FALSE(folder.error().notFound());
  EXPECT_EQ(folder.error().message, "read " + root_.string() + ": is a directory");
}

}  // namespace
}  // namespace fennex::platform
