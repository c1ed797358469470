/*
 * Checks the lock that marks a running instance, both between processes and within one. A forked
 * child holds it until it is killed, a moved handle keeps it, and its file must turn up at the
 * expected path with mode 0600. The fixture points XDG_RUNTIME_DIR and TMPDIR at fresh folders
 * first, and some tests then override the former. Unsuitable files at the lock path and names with
 * path parts must give a system error and no handle.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace fennex::platform {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

// Every test gets private runtime and temp folders, so no real session lock is touched.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(runtime());
    fs::create_directory(temp());
    runtimeEnv_.emplace("XDG_RUNTIME_DIR", runtime().c_str());
    tempEnv_.emplace("TMPDIR", temp().c_str());
  }
  fs::path runtime() const { return root_ / "runtime"; }
  fs::path temp() const { return root_ / "tmp"; }

  static constexpr const char* kName = "Fennex_Test_Mutex";
  // Declared before the variables that point into it, so that it goes after them.
  const test::TempFolder folder_{"fennex-instance"};
  const fs::path root_ = folder_.path();
  std::optional<ScopedEnv> runtimeEnv_;
  std::optional<ScopedEnv> tempEnv_;
};

TEST_F(SingleInstanceTest, AnotherProcessSeesTheLockUntilItsHolderDies) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The fork comes before the parent touches the lock. Descriptors inherited over fork share one
  // flock lock, so a lock taken earlier would belong to both processes and outlive the child.
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child stays in this block until it is killed or calls _exit, so it does not run the rest
  // of the test or gtest's teardown a second time.
  if (holder == 0) {
    const auto held = createMutex(kName);
    const char state = held.mutex && !held.error ? 'y' : 'n';
    if (::write(ready[1], &state, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = 0;
  // With the write end closed here, a child that dies early gives end of file, so read returns 0
  // and the assertion fails instead of waiting forever.
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(state, 'y');

  {
    const auto second = createMutex(kName);
    EXPECT_EQ(second.error, MutexError::alreadyExists);
    EXPECT_TRUE(second.mutex.has_value()) << "a second start still gets a handle, as on Windows";
    EXPECT_FALSE(second.error.message().empty());
  }

  // A crash must not leave the lock behind.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int status = 0;
  // kill just sends the signal. Once waitpid has reaped the child, its descriptors are closed and
  // the kernel has dropped the lock, so the next attempt does not race with its death.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  const auto after = createMutex(kName);
  EXPECT_FALSE(after.error) << after.error.message();
  EXPECT_TRUE(after.mutex.has_value());
}

TEST_F(SingleInstanceTest, HandleHoldsTheLockUntilDestroyedAcrossMoves) {
  auto first = createMutex(kName);
  ASSERT_FALSE(first.error) << first.error.message();
  ASSERT_TRUE(first.mutex.has_value());

  // flock locks belong to the open file, so a second open in this process competes like another
  // process would.
  std::optional<InstanceMutex> moved(std::move(*first.mutex));
  // Destroys the moved-from handle, which must not release the lock that moved now owns.
  first.mutex.reset();
  EXPECT_EQ(createMutex(kName).error, MutexError::alreadyExists) << "moving lost the lock";

  { [[maybe_unused]] InstanceMutex released = std::move(*moved); }
  const auto again = createMutex(kName);
  EXPECT_FALSE(again.error) << again.error.message();
}

TEST_F(SingleInstanceTest, LockFileLivesInTheRuntimeFolderElseInTempWithTheUserId) {
  // For user 1000 this is Fennex_Test_Mutex-1000.lock; the id keeps users apart in a temp folder
  // they share.
  const std::string perUser = std::string(kName) + "-" + std::to_string(::geteuid()) + ".lock";
  struct Case {
    const char* label;
    std::optional<std::string> runtimeValue;  // none: unset
    fs::path expected;
  };
  const Case cases[] = {
      {"runtime folder", runtime().string(), runtime() / (std::string(kName) + ".lock")},
      {"no runtime folder", std::nullopt, temp() / perUser},
      {"empty runtime folder", "", temp() / perUser},
      {"relative runtime folder", "relative/dir", temp() / perUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ScopedEnv env("XDG_RUNTIME_DIR", c.runtimeValue ? c.runtimeValue->c_str() : nullptr);
    EXPECT_EQ(mutexLockPath(kName), c.expected);
    // The three temp cases use one lock file, so result must release it at the end of its round,
    // or the next case would get alreadyExists.
    const auto result = createMutex(kName);
    ASSERT_FALSE(result.error) << result.error.message();
    struct stat status {};
    ASSERT_EQ(::stat(c.expected.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
}

TEST_F(SingleInstanceTest, RefusesWhatItCannotTrustWithASystemError) {
  const ScopedEnv env("XDG_RUNTIME_DIR",
                      nullptr);  // the shared temp folder, where others can plant
  const fs::path lock = mutexLockPath(kName);
  const fs::path target = temp() / "victim";
  std::ofstream(target) << "keep";

  struct Case {
    const char* label;
    void (*plant)(const fs::path& lock, const fs::path& target);
    int expectedErrno;
  };
  const Case cases[] = {
      {"symbolic link", [](const fs::path& l, const fs::path& t) { fs::create_symlink(t, l); },
       ELOOP},
      {"directory", [](const fs::path& l, const fs::path&) { fs::create_directory(l); }, EISDIR},
      {"another user's file",
       [](const fs::path& l, const fs::path&) {
         std::ofstream(l).put('x');
         fs::permissions(l, fs::perms::owner_read | fs::perms::owner_write);
         if (::chown(l.c_str(), 4242, 4242) != 0) return;  // only root can plant this one
       },
       EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.plant(lock, target);
    struct stat planted {};
    ASSERT_EQ(::lstat(lock.c_str(), &planted), 0);
    // A regular file still owned by this user means chown was refused. Such a file would be an
    // acceptable lock file, so there is nothing to refuse and the case is passed over.
    if (!S_ISLNK(planted.st_mode) && !S_ISDIR(planted.st_mode) && planted.st_uid == ::geteuid()) {
      std::cout << "[ SKIPPED  ] " << c.label << ": needs root to give a file away\n";
    } else {
      const auto result = createMutex(kName);
      EXPECT_FALSE(result.mutex.has_value());
      EXPECT_EQ(result.error, std::error_code(c.expectedErrno, std::system_category()))
          << result.error.message();
      EXPECT_NE(result.error, MutexError::alreadyExists);
      EXPECT_FALSE(result.error.message().empty());
    }
    fs::remove(lock);
  }
  std::ifstream kept(target);
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep") << "the link's target was touched";
}

TEST_F(SingleInstanceTest, RejectsNamesThatAreNotPlainFileNames) {
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(name);
    const auto result = createMutex(name);
    EXPECT_FALSE(result.mutex.has_value());
    EXPECT_EQ(result.error, std::error_code(EINVAL, std::system_category()));
  }
  // Seen from the runtime folder, ../escape leads to root_, so a file there would show that the
  // name had been used as a path.
  EXPECT_FALSE(fs::exists(root_ / "escape.lock"));
}

}  // namespace
}  // namespace fennex::platform
