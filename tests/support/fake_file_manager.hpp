// org.freedesktop.FileManager1 as a desktop offers it, recording every call: the tests see which
// file or folder the program asked the file manager to show.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fennex::test {

struct FileManagerCall {
  std::string method;
  std::vector<std::string> uris;
  std::string startupId;
};

// Serves on a thread and a bus connection of its own; onCall, when given, runs on that thread.
class FakeFileManager {
 public:
  explicit FakeFileManager(std::string busAddress,
                           std::function<void(const FileManagerCall&)> onCall = {});
  ~FakeFileManager();
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  bool serving();
  bool waitForCalls(std::size_t count, std::chrono::milliseconds limit);
  std::vector<FileManagerCall> calls();

 private:
  enum class State { starting, serving, failed };

  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  void finishStarting(State state);
  void serve(const std::string& busAddress);

  std::function<void(const FileManagerCall&)> onCall_;  // set once, before the thread starts
  std::mutex mutex_;                                    // guards everything below but the thread
  std::condition_variable changed_;
  State state_ = State::starting;
  bool stopping_ = false;
  GMainLoop* loop_ = nullptr;  // owned by serve() while it runs
  std::vector<FileManagerCall> calls_;
  std::thread thread_;  // last: it starts serving at once
};

}  // namespace fennex::test
