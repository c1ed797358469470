/*
 * Routes JSON messages from the page to window operations or to table operations on worker
 * threads, and carries results back as script text. Calls and subscription notices wait at the
 * gate until openGate; hello and window requests do not. Answers and events meet in push, which
 * queues serialized text and calls wake_, and drainScript turns the queue into one script. The
 * detached threads hold a bare this, so the Bridge must outlive them.
 */
#include "shell/bridge.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <thread>
#include <utility>

#include "base/detached_thread.hpp"
#include "shell/bridge_script.hpp"

namespace fennex::shell {

namespace {

// The default error handler would throw on invalid UTF-8, and answer runs outside the worker's try
// block, so that exception would end the process.
std::string serialize(const nlohmann::ordered_json& item) {
  // Texts from the network may hold invalid UTF-8; the page gets U+FFFD rather than nothing.
  return item.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

constexpr std::string_view kTokenPlaceholder = "__FENNEX_PROXY_TOKEN__";

// "3fa9" passes and "3FA9" does not; an empty text passes, as all_of holds for an empty range.
bool isLowerHex(std::string_view text) {
  return std::ranges::all_of(
      text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string bridgeScript(std::string_view proxyToken) {
  std::string script = kBridgeScript;
  // Only hex goes into the script's text, so the token can never change what the script does.
  const std::string_view token = isLowerHex(proxyToken) ? proxyToken : std::string_view{};
  // Replaces the first occurrence only; without the placeholder the script goes out unchanged.
  if (const auto at = script.find(kTokenPlaceholder); at != std::string::npos) {
    script.replace(at, kTokenPlaceholder.size(), token);
  }
  return script;
}

void runStartupHook(const std::function<void(Context&)>& startup, Context& context) noexcept {
  if (!startup) return;
  try {
    startup(context);
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "start-up hook failed: %s\n", fault.what());
  } catch (...) {
    // The catch-all is needed because an exception leaving a noexcept function calls
    // std::terminate.
    std::fprintf(stderr, "start-up hook failed\n");
  }
}

Bridge::Bridge(OperationTable operations, WindowControl& window, std::function<void()> wake,
               std::function<void(std::string_view event)> pageSubscribed)
    : operations_(std::move(operations)),
      window_(window),
      wake_(std::move(wake)),
      pageSubscribed_(std::move(pageSubscribed)) {}

void Bridge::openGate() {
  {
    std::lock_guard lock(gateMutex_);
    // Set under the mutex so that a waiter between its test and its sleep cannot miss the
    // notification. Nothing sets it back, so later waits return at once.
    gateOpen_ = true;
  }
  gateOpened_.notify_all();
}

void Bridge::waitForGate() {
  std::unique_lock lock(gateMutex_);
  gateOpened_.wait(lock, [this] { return gateOpen_; });
}

void Bridge::receive(std::string_view message) {
  // With exceptions off, bad JSON gives a discarded value, which is_object then rejects.
  nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
  if (!m.is_object() || !m.contains("page") || !m["page"].is_string()) {
    std::cerr << "bridge: ignoring a malformed message from the page\n";
    return;
  }
  std::string page = m["page"].get<std::string>();
  if (m.contains("hello")) {
    {
      std::lock_guard lock(queueMutex_);
      pageAnnounced_ = true;
    }
    // Items queued before the hello were held back by drainScript, so they need a fresh wake.
    wake_();
    return;
  }
  if (m.contains("window") && m["window"].is_string()) {
    const std::string op = m["window"].get<std::string>();
    if (op == "minimise") {
      window_.minimise();
    } else if (op == "toggleMaximise") {
      window_.toggleMaximise();
    } else if (op == "quit") {
      window_.quit();
    } else if (op == "drag") {
      window_.beginMove();
    } else if (op == "isMaximised" && m.contains("id")) {
      // The callback owns copies of page and id, since it may run after receive has returned and m
      // is gone.
      window_.queryMaximised(
          [this, page, id = m["id"]](bool maximised) { answer(page, id, Outcome(maximised)); });
    } else {
      std::cerr << "bridge: unknown window operation\n";
    }
    return;
  }
  if (m.contains("subscribe")) {
    if (!m["subscribe"].is_string()) {
      std::cerr << "bridge: ignoring a subscription without an event name\n";
      return;
    }
    announceSubscription(m["subscribe"].get<std::string>());
    return;
  }
  if (!m.contains("id") || !m.contains("name") || !m["name"].is_string()) {
    std::cerr << "bridge: ignoring a call without id or name\n";
    return;
  }
  startCall(std::move(page), m["id"], m["name"].get<std::string>(),
            m.contains("args") ? m["args"] : nlohmann::json::array());
}

void Bridge::startCall(std::string page, nlohmann::json id, std::string name, nlohmann::json args) {
  // Every call gets a thread of its own at once, so a slow operation never holds up another or
  // the window. Threads are detached: calls still running at exit end with the process.
  base::startDetachedThread([this, page = std::move(page), id = std::move(id),
                             name = std::move(name), args = std::move(args)] {
    // Unknown names wait here too, so their error also arrives only after the gate opens.
    waitForGate();
    const Operation* op = nullptr;
    // There is no break, so of two entries with the same name the later one is used.
    for (const auto& candidate : operations_)
      if (candidate.name == name) op = &candidate;
    if (op == nullptr) {
      answer(page, id, std::unexpected("unknown operation: " + name));
      return;
    }
    Outcome outcome;
    // An exception must not leave the thread; the page gets a general text while the details go to
    // standard error.
    try {
      outcome = op->invoke(args);
    } catch (const std::exception& e) {
      std::cerr << "bridge: operation " << name << " failed: " << e.what() << "\n";
      outcome = std::unexpected("internal error in " + name);
    } catch (...) {
      std::cerr << "bridge: operation " << name << " failed\n";
      outcome = std::unexpected("internal error in " + name);
    }
    answer(page, id, outcome);
  });
}

void Bridge::announceSubscription(std::string event) {
  if (!pageSubscribed_) return;
  // Off the UI thread, and after the start-up hook, whose state (a notice kept for the page) the
  // owner may read; the page subscribes while that hook may still run.
  base::startDetachedThread([this, event = std::move(event)] {
    waitForGate();
    try {
      pageSubscribed_(event);
    } catch (const std::exception& e) {
      std::cerr << "bridge: the subscription to " << event << " failed: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "bridge: the subscription to " << event << " failed\n";
    }
  });
}

void Bridge::answer(const std::string& page, const nlohmann::json& id, const Outcome& outcome) {
  nlohmann::ordered_json item;
  item["page"] = page;
  item["id"] = id;
  if (outcome)
    item["value"] = *outcome;
  else
    item["error"] = outcome.error();
  push(std::move(item));
}

void Bridge::emit(std::string_view event, nlohmann::ordered_json value) {
  nlohmann::ordered_json item;
  item["event"] = event;
  item["value"] = std::move(value);
  push(std::move(item));
}

// Queue order is the order in which threads take the lock, so a quick call can be answered before
// an earlier slow one. wake_ runs after the lock is released, because drainScript takes the same
// mutex.
void Bridge::push(nlohmann::ordered_json item) {
  std::string text = serialize(item);
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(text));
  }
  wake_();
}

std::optional<std::string> Bridge::drainScript() {
  std::deque<std::string> items;
  {
    std::lock_guard lock(queueMutex_);
    if (!pageAnnounced_ || queue_.empty()) return std::nullopt;
    // Swapping empties the queue in one step, so pushing threads never wait while the script is
    // built. The items now live only in the returned script, which the caller has to run.
    items.swap(queue_);
  }
  std::string script = "window.__fennexDeliver([";
  bool first = true;
  // Two items A and B give window.__fennexDeliver([A,B]); with the comma placed before each item
  // but the first.
  for (auto& item : items) {
    if (!first) script += ',';
    first = false;
    script += item;
  }
  script += "]);";
  return script;
}

}  // namespace fennex::shell
