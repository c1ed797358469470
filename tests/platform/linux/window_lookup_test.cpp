/*
 * Runs the window lookup against real X servers: one suite has an Xvfb with openbox on it, the
 * other a bare Xvfb. XSession owns the server, the window manager and the tests' own connection,
 * and XServerTest keeps one session per suite and sets DISPLAY to it for each test, so that the
 * lookup functions find the same server. TestWindow creates the windows to be found. Requests sent
 * by the tests are followed by XSync where a later step relies on them, while openbox's reactions
 * come in their own time and are polled with waitUntil.
 */
#include "platform/window_lookup.hpp"

// Before Xlib, whose None and Bool macros would break it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_handle.hpp"
#include "support/scoped_env.hpp"

// POSIX leaves this declaration to the program. It has to stand outside the namespaces, or it
// would name a different variable.
extern char** environ;

namespace fennex::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::ScopedEnv;

// The class the running instance's window is looked up by, in these tests.
constexpr const char* kClass = "FennexTest";

// A helper program, ended and reaped with its owner.
class ChildProcess {
 public:
  // Starts argv[0] from PATH with DISPLAY set to `display` (when not empty), output silenced.
  // `inheritFd` stays open across exec.
  ChildProcess(const std::vector<std::string>& argv, const std::string& display, int inheritFd) {
    // Both pointer arrays are finished before fork. In a process with several threads the child
    // may make just async-signal-safe calls until exec, and allocating memory is not one of them.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      // The inherited DISPLAY is dropped, so an empty display leaves the helper with none, and a
      // given one does not end up as a second entry behind the old.
      if (std::string_view(*entry).starts_with("DISPLAY=")) continue;
      envStrings.emplace_back(*entry);
    }
    if (!display.empty()) envStrings.push_back("DISPLAY=" + display);
    std::vector<char*> env;
    // Pointers are taken once envStrings has stopped growing. A reallocation moves the strings,
    // and short ones keep their characters inside the object, so earlier pointers would dangle.
    for (auto& entry : envStrings) env.push_back(entry.data());
    env.push_back(nullptr);

    name_ = argv.front();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // no stray servers when a test crashes
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      // Clears close-on-exec in the child alone. The parent's descriptor keeps the flag, so other
      // helpers do not inherit the pipe.
      if (inheritFd >= 0) ::fcntl(inheritFd, F_SETFD, 0);
      ::execvpe(args[0], args.data(), env.data());
      ::_exit(127);
    }
  }
  // A helper that has not ended a few seconds after SIGTERM is killed: a run must not hang on a
  // window manager or X server that is busy elsewhere, and the line says which one it was.
  ~ChildProcess() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + 5s;
    // waitpid returns 0 while the helper still runs. Its pid, once reaped, or -1 on an error ends
    // the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "window lookup test: %s did not end on SIGTERM, killed\n",
                     name_.c_str());
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Tells that fork succeeded, not that the program runs: when exec fails, the child exists for a
  // moment and exits with 127.
  bool started() const { return pid_ > 0; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

using DisplayPtr = base::UniqueHandle<Display, XCloseDisplay>;
template <class T>
using XPtr = base::UniqueHandle<T, XFree>;

// The condition is tested before the clock, so it runs at least once, even with a limit of zero.
// It may also overrun the limit by one sleep and its own running time.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// False asks the server to create a missing atom, so a name nobody has used yet still gives a
// valid atom and not None.
Atom atom(Display* display, const char* name) {
  return XInternAtom(display, name, False);
}

// A 32-bit list property (windows or atoms); empty when unset.
std::vector<unsigned long> readList(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* rawData = nullptr;
  // The length counts 32-bit units, so at most 65536 items are read. The window must still exist,
  // because this connection uses Xlib's default error handler, which ends the process on a bad
  // window.
  const int status =
      XGetWindowProperty(display, window, atom(display, name), 0, 1L << 16, False, AnyPropertyType,
                         &type, &format, &count, &remaining, &rawData);
  const XPtr<unsigned char> data(rawData);
  std::vector<unsigned long> out;
  // An unset property also returns Success, but with format 0, and so gives an empty list. For
  // format 32 Xlib hands out an array of long, 8 bytes an item on 64-bit Linux, hence the cast to
  // unsigned long and not to a 32-bit type.
  if (status == Success && data && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data.get());
    out.assign(items, items + count);
  }
  return out;
}

bool contains(const std::vector<unsigned long>& list, unsigned long value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// An Xvfb server, with openbox on it when asked, and the tests' own connection to it.
class XSession {
  // Sessions come from start() only.
  struct Key {
    // make_unique needs a public constructor, so the private Key guards it instead. Being
    // explicit, this constructor also keeps outsiders from passing a bare {} in place of a Key.
    explicit Key() = default;
  };

 public:
  explicit XSession(Key) {}

  // Returns null and fills error on failure. The half-built session is destroyed on that return,
  // which also ends the helpers it had started.
  static std::unique_ptr<XSession> start(bool withWindowManager, std::string& error) {
    XInitThreads();  // the lookup runs on a second thread in one test
    auto session = std::make_unique<XSession>(Key{});
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      error = "pipe failed";
      return nullptr;
    }
    // With -displayfd Xvfb picks a free display number and writes it to the pipe when it is ready
    // for clients. That avoids both a fixed number that may be taken and a guess at the start-up
    // time.
    session->xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        "", ready[1]);
    ::close(ready[1]);
    std::string number;
    pollfd pending{ready[0], POLLIN, 0};
    // The number may come in pieces, so reading goes on to the newline: \"12\" and then \"3\\n\"
    // make display :123. The 10 seconds apply to each wait, not to the whole loop.
    while (number.find('\n') == std::string::npos && ::poll(&pending, 1, 10000) > 0) {
      char buffer[16];
      const auto got = ::read(ready[0], buffer, sizeof buffer);
      // The parent has closed its write end, so an Xvfb that dies gives end of file here at once
      // and the timeout need not run out.
      if (got <= 0) break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    if (number.find('\n') == std::string::npos) {
      error = "Xvfb did not start";
      return nullptr;
    }
    session->name_ = ":" + number.substr(0, number.find('\n'));
    session->display_.reset(XOpenDisplay(session->name_.c_str()));
    if (!session->display_) {
      error = "cannot connect to Xvfb at " + session->name_;
      return nullptr;
    }
    if (withWindowManager) {
      // The display is passed by name because the fixture sets this process's DISPLAY later, in
      // SetUp.
      session->wm_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{"openbox", "--sm-disable"}, session->name_, -1);
      Display* display = session->display_.get();
      // openbox discards requests that arrive while it starts, so map a probe window until it is
      // managed: from then on the window manager answers.
      const Window root = DefaultRootWindow(display);
      const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
      bool managed = false;
      // At most 50 rounds of 200 ms, so about 10 seconds. The window is unmapped first because
      // mapping one that is already mapped sends openbox no new request.
      for (int attempt = 0; attempt < 50 && !managed; ++attempt) {
        XUnmapWindow(display, probe);
        XMapWindow(display, probe);
        XSync(display, False);
        managed = waitUntil(
            [&] { return contains(readList(display, root, "_NET_CLIENT_LIST"), probe); }, 200ms);
      }
      XDestroyWindow(display, probe);
      XSync(display, False);
      if (!managed) {
        error = "openbox did not start";
        return nullptr;
      }
    }
    return session;
  }

  // The order matters: the connection closes while its server still runs, since Xlib ends the
  // process when it loses a server in use. openbox, itself a client, goes before Xvfb for the same
  // reason.
  ~XSession() {
    display_.reset();
    wm_.reset();
    xvfb_.reset();
  }

  const std::string& name() const { return name_; }
  Display* display() const { return display_.get(); }

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> wm_;
  DisplayPtr display_;
  std::string name_;
};

// A 320 x 240 top-level window of the test's own, of the running instance's class unless told
// otherwise, destroyed with its owner.
class TestWindow {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  // The window starts unmapped, so a test can set its title and class before show() and openbox
  // sees them when it takes the window over.
  explicit TestWindow(Display* display) : display_(display) {
    id_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, kWidth, kHeight, 0, 0,
                              0xffffff);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;  // openbox only focuses windows that accept input
    XSetWMHints(display, id_, &hints);
    setClass("fennex-test", kClass);
  }
  ~TestWindow() {
    XDestroyWindow(display_, id_);
    // Waits until the server has destroyed the window, so that a lookup over another connection no
    // longer meets it.
    XSync(display_, False);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  Window id() const { return id_; }

  void setNetWmName(std::string_view utf8) {
    setProperty("_NET_WM_NAME", atom(display_, "UTF8_STRING"), utf8);
  }
  // The type STRING stands for Latin-1, so é is the single byte E9 here, where _NET_WM_NAME would
  // hold the UTF-8 bytes C3 A9.
  void setWmNameLatin1(std::string_view latin1) { setProperty("WM_NAME", XA_STRING, latin1); }
  // WM_CLASS: the instance name, then the class; none at all when both are empty.
  void setClass(std::string_view instance, std::string_view windowClass) {
    if (instance.empty() && windowClass.empty()) {
      XDeleteProperty(display_, id_, XA_WM_CLASS);
      XSync(display_, False);
      return;
    }
    // Both parts end in a NUL that belongs to the value: fennex-test and FennexTest make 12 + 11 =
    // 23 bytes.
    std::string hint(instance);
    hint.push_back('\0');
    hint.append(windowClass);
    hint.push_back('\0');
    setProperty("WM_CLASS", XA_STRING, hint);
  }

  // Maps the window and, under a window manager, waits until it manages it.
  void show() {
    XMapWindow(display_, id_);
    XSync(display_, False);
    const Window root = DefaultRootWindow(display_);
    // A running window manager of the EWMH kind sets this property on the root. Without one there
    // is no client list to wait for, and the map request has taken effect once XSync returns.
    if (readList(display_, root, "_NET_SUPPORTING_WM_CHECK").empty()) return;
    // A failing ASSERT leaves show() but not the test that called it; the test goes on with the
    // failure recorded.
    ASSERT_TRUE(
        waitUntil([&] { return contains(readList(display_, root, "_NET_CLIENT_LIST"), id_); }));
  }

 private:
  void setProperty(const char* name, Atom type, std::string_view bytes) {
    // Format 8 makes the length a count of bytes, so a NUL inside the value is stored like any
    // other byte.
    XChangeProperty(display_, id_, atom(display_, name), type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    XSync(display_, False);
  }

  Display* display_;
  Window id_;
};

template <bool kWithWindowManager>
class XServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = XSession::start(kWithWindowManager, error_); }
  static void TearDownTestSuite() { session_.reset(); }
  void SetUp() override {
    // A session that did not start leaves error_ behind, and each test of the suite then fails
    // here with that text before it can use the null session_.
    ASSERT_NE(session_, nullptr) << error_;
    display_.emplace("DISPLAY", session_->name().c_str());
  }
  void TearDown() override { display_.reset(); }

  Display* x() const { return session_->display(); }
  Window root() const { return DefaultRootWindow(x()); }
  // A missing property and one that holds 0 both come out as None, so no active window has a
  // single value.
  Window activeWindow() const {
    const auto active = readList(x(), root(), "_NET_ACTIVE_WINDOW");
    return active.empty() ? None : active.front();
  }
  std::vector<unsigned long> states(Window window) const {
    return readList(x(), window, "_NET_WM_STATE");
  }
  void sendToWindowManager(Window window, const char* type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(x(), type);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    // EWMH requests name the window they concern but are sent to the root. The two masks deliver
    // them to the client that manages the root's children, the window manager.
    XSendEvent(x(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(x(), False);
  }

  // Each instantiation of the template has its own copy, so the suites with and without openbox do
  // not share a server.
  static inline std::unique_ptr<XSession> session_;
  static inline std::string error_;
  std::optional<ScopedEnv> display_;
};

using WindowLookupTest = XServerTest<true>;
using WindowLookupWithoutManagerTest = XServerTest<false>;

// The cast rounds down, so 999.9 ms counts as 999 and a check for at least 1000 ms needs the full
// second.
std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The root's child on top of the stack.
Window topmostChild(Display* display) {
  Window unused = None;
  Window* rawChildren = nullptr;
  unsigned int count = 0;
  const Status queried =
      XQueryTree(display, DefaultRootWindow(display), &unused, &unused, &rawChildren, &count);
  const XPtr<Window> children(rawChildren);
  // XQueryTree lists children from bottom to top, so the last one is topmost.
  return queried != 0 && count > 0 ? children.get()[count - 1] : None;
}

// The window must exist, as for readList. IsUnviewable would mean that the window is mapped but an
// ancestor is not.
int mapState(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  return attributes.map_state;
}

TEST_F(WindowLookupTest, FindsTitlesRegardlessOfCaseButVerifiesThemExactly) {
  TestWindow lower(x());
  lower.setNetWmName("fennex");
  lower.show();

  const auto found = findWindow(kClass, "Fennex");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, lower.id());
  EXPECT_FALSE(verifyWindowTitle(lower.id(), kClass, "Fennex"));
  EXPECT_TRUE(verifyWindowTitle(lower.id(), kClass, "fennex"));

  // Another program's "fennex" is never taken for ours; the failure then has no error text.
  const auto start = Clock::now();
  const auto retried = findWindowWithRetry(kClass, "Fennex");
  ASSERT_FALSE(retried);
  EXPECT_EQ(retried.error(), "");
  // The window in the wrong case is there from the start, so the full second shows that a refused
  // title is retried just as a missing window is.
  EXPECT_GE(since(start), 1000ms);
}

TEST_F(WindowLookupTest, FailedSearchTakesAboutOneSecondAndSaysWhy) {
  const auto start = Clock::now();
  const auto result = findWindowWithRetry(kClass, "No Such Window");
  const auto elapsed = since(start);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("No Such Window"), std::string::npos) << result.error();
  EXPECT_GE(elapsed, 1000ms) << "the pause after the fifth attempt is missing";
  EXPECT_LT(elapsed, 3s);  // not a pause per attempt
}

TEST_F(WindowLookupTest, FindsAWindowThatGetsItsTitleDuringTheSearch) {
  TestWindow window(x());
  window.setNetWmName("Still Loading");
  window.show();

  const auto start = Clock::now();
  auto search =
      std::async(std::launch::async, [] { return findWindowWithRetry(kClass, "Late Fennex"); });
  // Counted from start, so a slow thread launch does not delay the rename. At 400 ms the search,
  // which takes about a second to give up, still has attempts left.
  std::this_thread::sleep_until(start + 400ms);
  window.setNetWmName("Late Fennex");
  const auto result = search.get();
  const auto elapsed = since(start);

  // A search that had given up would have failed: success after the rename means a retry found it.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, window.id());
  EXPECT_GE(elapsed, 400ms);
}

TEST_F(WindowLookupTest, ReadsTitlesInEveryEncodingAndOddShapeWithoutHarm) {
  const std::string emoji = "\xF0\x9F\x98\x80";    // one character, two UTF-16 units
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  // One window per case: the properties to write and the titles that must or must not match. In
  // the invalid UTF-8 case each bad byte becomes its own U+FFFD, so FF FE gives two of them and
  // the rest of the title stays.
  struct Case {
    const char* label;
    std::optional<std::string> netWmName;
    std::optional<std::string> wmNameLatin1;
    std::string lookup;                 // findWindow finds the window under this title
    std::optional<std::string> exact;   // verifyWindowTitle accepts this one
    std::vector<std::string> notExact;  // and refuses these
  };
  // The expected values put a cut at 255 UTF-16 units. Of 300 letters verifyWindowTitle accepts
  // exactly 255, while findWindow still takes all 300. 254 letters and the emoji make 256 units,
  // so the cut leaves half a pair, which no UTF-8 title can equal; hence that case has no exact
  // title. The title with a NUL is given its length, 10 + 1 + 5 = 16, because a plain literal
  // would end at the NUL.
  const Case cases[] = {
      {"Latin-1 WM_NAME",
       std::nullopt,
       "Caf\xE9 Legacy",
       "CAF\xC3\x89 LEGACY",
       "Caf\xC3\xA9 Legacy",
       {"caf\xC3\xA9 legacy", "Caf? Legacy"}},
      {"_NET_WM_NAME before WM_NAME",
       "Net Name",
       "Legacy Name",
       "NET NAME",
       "Net Name",
       {"Legacy Name"}},
      {"non-ASCII letters",
       "\xC3\x9Cn\xC3\xAF Fennex",
       std::nullopt,
       "\xC3\xBCN\xC3\x8F fennex",
       "\xC3\x9Cn\xC3\xAF Fennex",
       {"\xC3\xBCn\xC3\xAF Fennex", "Uni Fennex"}},
      {"longer than 255 units",
       std::string(300, 'a'),
       std::nullopt,
       std::string(300, 'A'),
       std::string(255, 'a'),
       {std::string(300, 'a'), std::string(254, 'a')}},
      {"cut through a surrogate pair",
       std::string(254, 'b') + emoji,
       std::nullopt,
       std::string(254, 'B') + emoji,
       std::nullopt,
       {std::string(254, 'b') + emoji, std::string(254, 'b')}},
      {"embedded NUL",
       std::string("Before Nul\0after", 16),
       std::nullopt,
       "before nul",
       "Before Nul",
       {"Before Nul after"}},
      {"invalid UTF-8",
       "\xFF\xFE Broken",
       std::nullopt,
       replacement + replacement + " broken",
       replacement + replacement + " Broken",
       {" Broken", "\xFF\xFE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Destroyed at the end of each round, so a window of an earlier case cannot be found by a
    // later one.
    TestWindow window(x());
    if (c.netWmName) window.setNetWmName(*c.netWmName);
    if (c.wmNameLatin1) window.setWmNameLatin1(*c.wmNameLatin1);
    window.show();

    const auto found = findWindow(kClass, c.lookup);
    // A failed search becomes None, which no window has as its id, so the case fails with the
    // error text and the title checks still run.
    EXPECT_EQ(found.value_or(None), window.id()) << (found ? "" : found.error());
    if (c.exact) {
      EXPECT_TRUE(verifyWindowTitle(window.id(), kClass, *c.exact));
    }
    for (const auto& other : c.notExact) {
      EXPECT_FALSE(verifyWindowTitle(window.id(), kClass, other)) << other;
    }
  }
}

TEST_F(WindowLookupTest, FocusRestoresAMinimisedOrMaximisedWindowAndActivatesIt) {
  const Atom hidden = atom(x(), "_NET_WM_STATE_HIDDEN");
  const Atom maxVert = atom(x(), "_NET_WM_STATE_MAXIMIZED_VERT");
  const Atom maxHorz = atom(x(), "_NET_WM_STATE_MAXIMIZED_HORZ");
  struct Case {
    const char* label;
    bool maximise;  // else minimise
  };
  for (const Case c : {Case{"minimised", false}, Case{"maximised", true}}) {
    SCOPED_TRACE(c.label);
    TestWindow target(x());
    target.setNetWmName("Focus Target");
    target.show();
    // Shown second and activated below, so that the target is neither active nor on top when
    // focusWindow is called.
    TestWindow other(x());
    other.setNetWmName("Other Program");
    other.show();

    if (c.maximise) {
      // The 1 adds both states in one request, and the 2 marks the sender as a pager acting for
      // the user.
      sendToWindowManager(target.id(), "_NET_WM_STATE",
                          {1, static_cast<long>(maxVert), static_cast<long>(maxHorz), 2, 0});
      ASSERT_TRUE(waitUntil([&] {
        XWindowAttributes attributes{};
        XGetWindowAttributes(x(), target.id(), &attributes);
        // The state can be published before the resize is done, so the wait also asks for a width
        // above the original 320.
        return contains(states(target.id()), maxVert) && attributes.width > TestWindow::kWidth;
      }));
    } else {
      XIconifyWindow(x(), target.id(), DefaultScreen(x()));
      XSync(x(), False);
      ASSERT_TRUE(waitUntil([&] { return contains(states(target.id()), hidden); }));
    }
    sendToWindowManager(other.id(), "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0});
    // Without this wait the target might still be active, and the check after focusWindow could
    // pass with nothing done.
    ASSERT_TRUE(waitUntil([&] { return activeWindow() == other.id(); }));

    focusWindow(target.id());

    // Declared outside the lambda so that the failure message can show the values of the last
    // poll.
    XWindowAttributes attributes{};
    const bool restored = waitUntil([&] {
      const auto state = states(target.id());
      XGetWindowAttributes(x(), target.id(), &attributes);
      // This list runs from bottom to top, so its last entry is the topmost managed window.
      const auto stacking = readList(x(), root(), "_NET_CLIENT_LIST_STACKING");
      // All conditions must hold in the same poll. openbox changes them one after another, and
      // separate waits could each catch a passing state.
      return !contains(state, hidden) && !contains(state, maxVert) && !contains(state, maxHorz) &&
             attributes.map_state == IsViewable && attributes.width == TestWindow::kWidth &&
             attributes.height == TestWindow::kHeight && activeWindow() == target.id() &&
             !stacking.empty() && stacking.back() == target.id();
    });
    EXPECT_TRUE(restored) << "map state " << attributes.map_state << ", size " << attributes.width
                          << "x" << attributes.height << ", active " << activeWindow()
                          << " (target " << target.id() << ")";
  }
}

TEST_F(WindowLookupTest, FindsItsOwnClassAmongOtherProgramsWindowsWithTheSameTitle) {
  struct Decoy {
    const char* label;
    const char* instance;
    const char* windowClass;
    const char* title;
  };
  // Each entry misses on one point: the first four have the wanted title but not the class, the
  // last has the class but another title.
  const Decoy decoys[] = {
      {"a file manager showing a folder named Fennex", "nautilus", "Org.gnome.Nautilus", "Fennex"},
      {"our class as the instance name only", "FennexTest", "XTerm", "Fennex"},
      {"our class in another letter case", "fennextest", "fennextest", "Fennex"},
      {"no WM_CLASS", "", "", "Fennex"},
      {"ours, titled otherwise", "fennex-test", kClass, "Fennex Settings"},
  };
  // Managed first, so listed before ours.
  std::vector<std::unique_ptr<TestWindow>> others;
  for (const Decoy& d : decoys) {
    others.push_back(std::make_unique<TestWindow>(x()));
    others.back()->setClass(d.instance, d.windowClass);
    others.back()->setNetWmName(d.title);
    others.back()->show();
  }
  // Held by pointer so that it can be destroyed halfway through, when the search has to come up
  // empty.
  auto ours = std::make_unique<TestWindow>(x());
  ours->setNetWmName("Fennex");
  ours->show();
  // _NET_CLIENT_LIST keeps the order in which windows were first managed. It cannot be empty here,
  // because show() waited until the window was listed.
  const auto clients = readList(x(), root(), "_NET_CLIENT_LIST");
  ASSERT_EQ(clients.back(), ours->id()) << "the decoys are not searched before ours";

  const auto found = findWindowWithRetry(kClass, "Fennex");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, ours->id());
  EXPECT_FALSE(verifyWindowTitle(others.front()->id(), kClass, "Fennex"));

  ours.reset();
  const auto alone = findWindow(kClass, "Fennex");
  ASSERT_FALSE(alone) << "another program's window was taken for ours";
  EXPECT_EQ(alone.error(), "no top-level window of class \"FennexTest\" is titled \"Fennex\"");
}

TEST_F(WindowLookupTest, StaleWindowsAndMissingDisplaysAreHarmless) {
  // The id outlives its window: the inner block destroys the window and syncs, so the server no
  // longer knows the id when it is used below.
  Window stale = None;
  {
    TestWindow gone(x());
    gone.setNetWmName("Gone Fennex");
    gone.show();
    stale = gone.id();
  }
  // Xlib's default error handler would end the test process here.
  focusWindow(stale);
  EXPECT_FALSE(verifyWindowTitle(stale, kClass, "Gone Fennex"));

  struct Case {
    const char* label;
    const char* display;
    const char* mention;
  };
  for (const Case c :
       {Case{"unset", nullptr, "DISPLAY is not set"}, Case{"no server", ":4095", "\":4095\""}}) {
    SCOPED_TRACE(c.label);
    // Replaces the fixture's DISPLAY for one round. A null value stands for the unset variable, a
    // different failure from a display that no server answers on.
    const ScopedEnv env("DISPLAY", c.display);
    const auto result = findWindow(kClass, "Fennex");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.mention), std::string::npos) << result.error();
    EXPECT_FALSE(verifyWindowTitle(stale, kClass, "Gone Fennex"));
    // focusWindow gives no result to check, so the point is that it returns.
    focusWindow(stale);
  }
}

TEST_F(WindowLookupWithoutManagerTest, SearchesTheRootsChildrenAndRaisesTheFoundWindow) {
  TestWindow covered(x());
  // Only WM_NAME is set, so this search also needs the older title property.
  covered.setWmNameLatin1("Bare Fennex");
  covered.show();
  TestWindow shown(x());  // created later, so above it
  shown.setNetWmName("Plain Window");
  shown.show();
  // Makes sure that the window to be found starts out covered, so that its later place on top is
  // the work of focusWindow.
  ASSERT_EQ(topmostChild(x()), shown.id());

  const auto found = findWindow(kClass, "bare fennex");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(*found, covered.id());
  EXPECT_TRUE(verifyWindowTitle(covered.id(), kClass, "Bare Fennex"));

  focusWindow(covered.id());
  EXPECT_EQ(mapState(x(), covered.id()), IsViewable);
  EXPECT_EQ(topmostChild(x()), covered.id()) << "not raised";
}

// The shell maps its window once the page has loaded; mapping it earlier would show it blank.
TEST_F(WindowLookupWithoutManagerTest, AWindowNotShownYetIsFoundButFocusLeavesItUnmapped) {
  TestWindow loading(x());
  loading.setNetWmName("Fennex");  // never mapped
  // Created after loading and therefore above it. If it is still on top at the end, focusWindow
  // has not raised the unmapped window.
  TestWindow shown(x());
  shown.setNetWmName("Plain Window");
  shown.show();

  const auto found = findWindowWithRetry(kClass, "Fennex");
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(*found, loading.id());

  focusWindow(loading.id());
  EXPECT_EQ(mapState(x(), loading.id()), IsUnmapped) << "mapped before its page has loaded";
  EXPECT_EQ(topmostChild(x()), shown.id()) << "raised before its page has loaded";
}

}  // namespace
}  // namespace fennex::platform
