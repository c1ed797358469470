#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/operation_table.hpp"
#include "base/shell_context.hpp"

// The native half of the page bridge, free of any toolkit: it routes the page's messages to
// operations on worker threads and keeps answers and events in one ordered channel to the page.
namespace fennex::shell {

// Window operations the page may ask for. Implementations run them on the UI thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimise() = 0;
  virtual void toggleMaximise() = 0;
  // Answers through the callback, on whatever thread the implementation likes.
  virtual void queryMaximised(std::function<void(bool)> answer) = 0;
  virtual void quit() = 0;
  // The page saw the primary button held down and the pointer moving on a drag region.
  virtual void beginMove() = 0;
};

// The page-side bridge script, injected at document start, carrying the run's proxy token as
// window.fennex.proxyToken. A token that is not lower-case hex is left out (the page then gets an
// empty one and the proxy refuses it).
std::string bridgeScript(std::string_view proxyToken);

// Runs the start-up hook on the calling thread. A hook that throws is reported in one line on
// standard error and counts as done, so that the calls waiting for it are answered.
void runStartupHook(const std::function<void(Context&)>& startup, Context& context) noexcept;

class Bridge {
 public:
  // wake is called (from any thread) when the channel has something to deliver; the owner then
  // calls drainScript() on the UI thread. pageSubscribed (may be empty) is told each event name
  // the page subscribes to, as ShellOptions::pageSubscribed describes.
  Bridge(OperationTable operations, WindowControl& window, std::function<void()> wake,
         std::function<void(std::string_view event)> pageSubscribed = {});
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Calls received before this wait for it; the start-up hook's fields are then complete.
  void openGate();

  // One message from the page, already known to come from the app's own origin. UI thread.
  void receive(std::string_view message);

  // Any thread.
  void emit(std::string_view event, nlohmann::ordered_json value);

  // UI thread: a script that hands everything queued to the page, in order, or nothing when the
  // queue is empty or no page has announced its bridge yet (scripts run earlier are lost).
  std::optional<std::string> drainScript();

 private:
  void push(nlohmann::ordered_json item);
  void answer(const std::string& page, const nlohmann::json& id, const Outcome& outcome);
  void startCall(std::string page, nlohmann::json id, std::string name, nlohmann::json args);
  void announceSubscription(std::string event);
  void waitForGate();

  const OperationTable operations_;
  WindowControl& window_;
  const std::function<void()> wake_;
  const std::function<void(std::string_view)> pageSubscribed_;

  std::mutex gateMutex_;  // guards gateOpen_
  std::condition_variable gateOpened_;
  bool gateOpen_ = false;

  std::mutex queueMutex_;  // guards queue_ and pageAnnounced_
  std::deque<std::string> queue_;
  bool pageAnnounced_ = false;
};

}  // namespace fennex::shell
