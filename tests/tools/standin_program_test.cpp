// The fennex-standin program itself, run as a child process: its command line, its ready line,
// its record file and its stop on SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin_client.hpp"

// posix_spawn takes the child's environment explicitly; passing this one lets the child inherit
// the test's.
extern char** environ;

namespace fennex::standin {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program with its standard output and error on pipes. The destructor kills it if it still
// runs and always reaps it.
class StandinProcess {
 public:
  // A failure leaves pid_ at -1 instead of throwing, so a test checks started() first.
  explicit StandinProcess(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    // O_CLOEXEC closes the original pipe descriptors in the child at exec. The copies made by
    // adddup2 as 1 and 2 do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv = {FENNEX_STANDIN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    // These point into the strings of argv, so argv must be complete before they are collected and
    // must not change until the spawn; the null pointer ends the list.
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    if (posix_spawn(&pid_, FENNEX_STANDIN_PROGRAM, &actions, nullptr, pointers.data(), environ) !=
        0)
      pid_ = -1;
    // The parent then closes its write ends: while it held them, reading the pipes would never
    // reach end of file, even after the child had ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~StandinProcess() {
    // A stored status means the child has already been reaped, and its number may by then belong
    // to another process, so it must not be signalled again.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The first line of standard output, waiting at most the limit.
  std::optional<std::string> readLine(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out_, POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop check the deadline again; a time-out or an
      // interrupted poll simply goes round once more.
      if (::poll(&ready, 1, 100) <= 0) continue;
      char c = 0;
      // Reading one byte at a time leaves whatever follows the newline in the pipe. End of file,
      // as when the program exits early, gives nullopt without waiting out the limit.
      if (::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
    return std::nullopt;
  }

  // Needs a started process that has not been reaped: kill with -1 would address every process the
  // user may signal.
  void signal(int number) { ::kill(pid_, number); }

  // The exit code once the process has ended by itself within the limit; nullopt otherwise.
  std::optional<int> exitCode(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG returns 0 while the child runs. The status can be collected only once, so it is
      // kept for later calls and for the destructor.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    // Death by a signal also gives nullopt, so an expected code proves that the program ended by
    // its own exit.
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  // Everything on standard error so far (call once the process has ended).
  std::string errorText() {
    std::string text;
    char buffer[4096];
    // Reads until end of file, which comes only when the child's end is closed; on a running
    // process this would block.
    for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<int> status_;
};

TEST(StandinProgram, ServesRecordsAndStopsOnSigterm) {
  // The process number keeps test runs going on at the same time from sharing a record file.
  auto record = fs::temp_directory_path() / ("standin-program-" + std::to_string(::getpid()));
  fs::remove(record);
  // Port 0 lets the system pick a free port, which the test learns from the ready line.
  StandinProcess program({"--port", "0", "--host-name", "localhost", "--record", record.string()});
  ASSERT_TRUE(program.started());
  auto line = program.readLine(30s);
  ASSERT_TRUE(line.has_value());
  const std::string ready = "stand-in parsing service listening on http://127.0.0.1:";
  ASSERT_TRUE(line->starts_with(ready)) << *line;
  const auto port = line->substr(ready.size());
  ASSERT_FALSE(port.empty());
  // Everything after the prefix must be digits, as in "40123", before it is built into URLs.
  ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << *line;
  const auto base = "http://127.0.0.1:" + port;

  EXPECT_EQ(testing::fetch({.url = base + "/"}).status, 200);
  // The link is percent-encoded in the query but plain in the body; the record checked below must
  // show both in the same decoded form.
  auto answer = testing::postParse(base, "https%3A%2F%2Fv.douyin.com%2Ffennex-video%2F",
                                   R"({"link":"https://v.douyin.com/fennex-video/","sign":""})");
  ASSERT_EQ(answer.status, 200) << answer.error;
  auto data = Json::parse(answer.body)["data"];
  // The media links carry the name from --host-name, although the request itself went to
  // 127.0.0.1.
  EXPECT_EQ(data["cover_url"], "http://localhost:" + port + "/media/cover.jpg");
  EXPECT_EQ(data["video_urls"], Json{"http://localhost:" + port + "/media/sample.mp4"});

  program.signal(SIGTERM);
  EXPECT_EQ(program.exitCode(10s), 0) << program.errorText();

  // Read only after the program has ended, so its writes are complete. The expected text is a
  // single line, so the earlier GET must leave no record.
  std::ifstream in(record);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(record);
  // An empty key is recorded by the hash of nothing.
  EXPECT_EQ(text,
            R"({"query_link":"https://v.douyin.com/fennex-video/",)"
            R"("body_link":"https://v.douyin.com/fennex-video/",)"
            R"("sign_sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})"
            "\n");
}

TEST(StandinProgram, RefusesABadCommandLine) {
  // 70000 lies above 65535, the highest port number; the other cases include a missing value, a
  // negative port and an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "70000"}, {"--port"}, {"--port", "-1"}, {"--bogus"}, {"--host-name="}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    StandinProcess program(args);
    ASSERT_TRUE(program.started());
    // Status 2 marks a usage error, apart from the 1 expected when the port is taken.
    EXPECT_EQ(program.exitCode(10s), 2);
    EXPECT_NE(program.errorText().find("usage: fennex-standin"), std::string::npos);
  }
}

// The first process lives until the test's end and so keeps its port occupied while the second
// tries to listen on it.
TEST(StandinProgram, PortInUseEndsWithAnError) {
  StandinProcess first({"--port", "0"});
  auto line = first.readLine(30s);
  ASSERT_TRUE(line.has_value());
  // The address has an earlier colon after "http", so the port is what follows the last one.
  auto port = line->substr(line->rfind(':') + 1);
  StandinProcess second({"--port", port});
  EXPECT_EQ(second.exitCode(10s), 1);
  EXPECT_NE(second.errorText().find("cannot listen on port " + port), std::string::npos);
}

}  // namespace
}  // namespace fennex::standin
