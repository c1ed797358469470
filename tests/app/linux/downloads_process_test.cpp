#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/downloads_fixture.hpp"
#include "platform/system_limits.hpp"
#include "support/fake_file_manager.hpp"

extern char** environ;

// What only Linux has: the umask, file-size limits, the file manager on the session bus.
namespace fennex::downloads_test {
namespace {

// Set in the copies of this program that run the tests needing a process of their own.
constexpr const char* kChildMarker = "FENNEX_DOWNLOADS_CHILD";

TEST_F(DownloadsTest, NewFilesGetTheUsualPermissionsLessTheUmask) {
  MediaHost host({{"/image", kImage}, {"/other", kImage}});
  const mode_t previous = ::umask(027);
  ctx_.answerSaveDialog(utf8FromPath(folder_ / "single.jpg"));
  const bool single = downloads_->downloadFile(host.url("/image"), 1).has_value();
  batch({host.url("/other")});  // another address: the saved one would be skipped
  ::umask(previous);

  ASSERT_TRUE(single);
  for (const char* name : {"single.jpg", "download_001.jpg"}) {
    SCOPED_TRACE(name);
    struct stat status {};
    ASSERT_EQ(::stat((folder_ / name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
  }
}

// ---- tests in a process of their own -----------------------------------------------------------

struct ChildRun {
  int status = -1;
  std::string output;
};

// A child still running after this is stuck; it is killed and its output shown.
constexpr int kChildLimitMs = 120'000;

// A copy of this program running one of the child-only tests below, its output on `output`.
struct Child {
  pid_t pid = -1;
  int output = -1;
  std::string error{};  // why it could not start
};

// Starts one of the child-only tests below in a fresh copy of this program, with `extra`
// ("NAME=value") added to its environment; with `sessionBus`, under dbus-run-session, which gives
// it a private session bus and ends that bus with it.
Child startChild(const std::string& test, bool sessionBus,
                 const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The child must not overwrite the parent's report.
    if (!std::string_view(*entry).starts_with("GTEST_OUTPUT=")) environment.emplace_back(*entry);
  }
  environment.push_back(std::string(kChildMarker) + "=1");
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words;
  if (sessionBus) words = {"dbus-run-session", "--"};
  words.push_back(fs::read_symlink("/proc/self/exe").string());
  words.push_back("--gtest_filter=DownloadsInAProcessOfTheirOwn." + test);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {.error = "no pipe"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    return {.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned)};
  }
  return {.pid = child, .output = pipe[0]};
}

// Reads the child's output until it ends (killing it when it outlives kChildLimitMs) and reaps it.
ChildRun finishChild(Child child) {
  ChildRun run;
  if (child.pid < 0) {
    run.output = child.error;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildLimitMs);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = child.output, .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ::kill(child.pid, SIGKILL);
      run.output += "\n(killed: still running after " + std::to_string(kChildLimitMs) + " ms)";
      break;
    }
    const ssize_t count = ::read(child.output, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(child.output);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  run.status = status;
  return run;
}

// Runs one of the child-only tests below in a fresh copy of this program.
ChildRun runInChild(const std::string& test, bool sessionBus = false) {
  return finishChild(startChild(test, sessionBus));
}

void expectChildPassed(const std::string& test, bool sessionBus = false) {
  const ChildRun run = runInChild(test, sessionBus);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_NE(run.output.find("[       OK ] DownloadsInAProcessOfTheirOwn." + test),
            std::string::npos)
      << run.output;
}

TEST(DownloadsInAProcessOfItsOwn, AWriteThatFailsPartWayIsReported) {
  expectChildPassed("WriteBeyondTheFileSizeLimit");
}

TEST(DownloadsInAProcessOfItsOwn, TheFileManagerIsAskedWithEscapedFileAddresses) {
  expectChildPassed("RevealThroughTheSessionBus", /*sessionBus=*/true);
}

// What the killed child is given: where to save, and the addresses of its batch and its single.
constexpr const char* kKilledFolder = "FENNEX_KILLED_FOLDER";
constexpr const char* kKilledBatch = "FENNEX_KILLED_BATCH";
constexpr const char* kKilledSingle = "FENNEX_KILLED_SINGLE";

TEST(DownloadsInAProcessOfItsOwn, AProcessKilledMidTransferLeavesOnlyPartFiles) {
  test::TempFolder folder("fennex-killed");
  MediaHost host({{"/done", kImage}, {"/batch", kHalfThenHeld}, {"/single", kHalfThenHeld}});
  host.hold("/batch");
  host.hold("/single");
  Child child =
      startChild("DownloadUntilKilled", false,
                 {std::string(kKilledFolder) + "=" + folder.path().string(),
                  std::string(kKilledBatch) + "=" + host.url("/done") + " " + host.url("/batch"),
                  std::string(kKilledSingle) + "=" + host.url("/single")});
  ASSERT_GT(child.pid, 0) << child.error;
  // Killed once the finished file is named and both others are half on the disk.
  const std::uintmax_t half = kHalfThenHeld.body.size() / 2;
  const auto halfWritten = [&](const char* name) {
    std::error_code missing;
    return fs::file_size(folder.path() / name, missing) == half;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline &&
         !(fs::exists(folder.path() / "download_001.jpg") && halfWritten("download_002.jpg.part") &&
           halfWritten("single.jpg.part"))) {
    std::this_thread::sleep_for(10ms);
  }
  ::kill(child.pid, SIGKILL);
  const ChildRun run = finishChild(child);
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;

  EXPECT_EQ(filesIn(folder.path()),
            (std::set<std::string>{"download_001.jpg", "download_002.jpg.part", "single.jpg.part"}))
      << run.output;
}

// Saves as the killed-process test asks, and waits to be killed.
class DownloadUntilKilled : public DownloadsTest {
  void TestBody() override {
    const fs::path folder = std::getenv(kKilledFolder);
    std::vector<std::string> batchLinks;
    std::istringstream words(std::getenv(kKilledBatch));
    for (std::string link; words >> link;) batchLinks.push_back(link);
    ctx_.answerSaveDialog(utf8FromPath(folder / "single.jpg"));
    std::thread single([&] { (void)downloads_->downloadFile(std::getenv(kKilledSingle), 1); });
    ctx_.answerFolderDialog(utf8FromPath(folder));
    downloads_->batchDownloadFiles(batchLinks);
    single.join();
    FAIL() << "the downloads ended before the process was killed";
  }
};

// A file-size limit makes every write past it fail with EFBIG: a disk that fills up half-way.
class WriteBeyondTheFileSizeLimit : public DownloadsTest {
  void TestBody() override {
    constexpr rlim_t kLimit = 64 * 1024;
    platform::failWritesPastFileSizeLimit();  // as the program does at start
    const rlimit limit{.rlim_cur = kLimit, .rlim_max = RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const Route big{.type = "video/mp4", .body = std::string(4 * kLimit, 'b')};
    MediaHost host({{"/big", big}, {"/image", kImage}});

    const fs::path single = folder_ / "single.mp4";
    ctx_.answerSaveDialog(utf8FromPath(single));
    auto result = downloads_->downloadFile(host.url("/big"), 1);
    const std::string singleError = "write " + utf8FromPath(single) + ": file too large";
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), singleError);
    EXPECT_EQ(ctx_.events(),
              (std::vector<RecordedEvent>{{"AppError", "写入失败: " + singleError}}));
    // Tried once: a full disk stays full. Nothing partial stays, and nothing is shown.
    EXPECT_EQ(host.downloadsOf("/big"), 1u);
    EXPECT_TRUE(savedFiles().empty());
    EXPECT_TRUE(reveals().empty());

    fs::create_directory(folder_ / "batch");
    ctx_.answerFolderDialog(utf8FromPath(folder_ / "batch"));
    downloads_->batchDownloadFiles({host.url("/big"), host.url("/image")});
    EXPECT_EQ(ctx_.eventsNamed("AppError").back(),
              (RecordedEvent{"AppError", "写入失败: write " +
                                             utf8FromPath(folder_ / "batch" / "download_001.mp4") +
                                             ": file too large"}));
    EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50}));
    EXPECT_EQ(filesIn(folder_ / "batch"), (std::set<std::string>{"download_002.jpg"}));
    EXPECT_EQ(host.downloadsOf("/big"), 2u);
  }
};

// ---- a file manager on a private session bus ---------------------------------------------------

std::string pathOfUri(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string result = path ? path : "(not a file address)";
  g_free(path);
  return result;
}

// A file address must carry nothing a reader could take for a separator or mangle.
bool isPlainUri(const std::string& uri) {
  return std::ranges::all_of(uri, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && c != '"' && c != '#' && c != '?' && c != '\\';
  });
}

// Runs under dbus-run-session: GLib's own test bus forks a watcher, and a fork taken while other
// threads hold the sanitizer's allocator lock leaves that watcher stuck, holding our output open.
class RevealThroughTheSessionBus : public DownloadsTest {
  void TestBody() override {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr) << "no session bus";
    test::FakeFileManager manager(address);
    ASSERT_TRUE(manager.serving());
    platform::replaceRevealHandler({});  // the real file manager this time
    MediaHost host({{"/image", kImage}});
    const fs::path odd = folder_ / "It's a \"quoted\" 文件夹 #2 100%";
    fs::create_directories(odd);
    const fs::path target = odd / "图片 (1).jpg";
    ctx_.answerSaveDialog(utf8FromPath(target));
    ASSERT_TRUE(downloads_->downloadFile(host.url("/image"), 1).has_value());
    ASSERT_TRUE(manager.waitForCalls(1, 10s));
    ctx_.answerFolderDialog(utf8FromPath(odd));
    downloads_->batchDownloadFiles({});
    ASSERT_TRUE(manager.waitForCalls(2, 10s));

    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    EXPECT_EQ(calls[1].method, "ShowFolders");
    const fs::path expected[] = {target, odd};
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(calls[i].method);
      ASSERT_EQ(calls[i].uris.size(), 1u);
      EXPECT_TRUE(calls[i].uris[0].starts_with("file:///")) << calls[i].uris[0];
      EXPECT_TRUE(isPlainUri(calls[i].uris[0])) << calls[i].uris[0];
      EXPECT_EQ(pathOfUri(calls[i].uris[0]), utf8FromPath(expected[i]));
      EXPECT_EQ(calls[i].startupId, "");
    }
  }
};

// Registered only inside the child, so that the ordinary run never meets them.
template <class Test>
void registerChildTest(const char* name) {
  ::testing::RegisterTest("DownloadsInAProcessOfTheirOwn", name, nullptr, nullptr, __FILE__,
                          __LINE__,
                          []() -> ::testing::Test* { return std::make_unique<Test>().release(); });
}

[[maybe_unused]] const bool childTestsRegistered = [] {
  if (std::getenv(kChildMarker) == nullptr) return false;
  registerChildTest<WriteBeyondTheFileSizeLimit>("WriteBeyondTheFileSizeLimit");
  registerChildTest<RevealThroughTheSessionBus>("RevealThroughTheSessionBus");
  registerChildTest<DownloadUntilKilled>("DownloadUntilKilled");
  return true;
}();

}  // namespace
}  // namespace fennex::downloads_test
