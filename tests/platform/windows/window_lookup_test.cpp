/*
 * Checks looking up a top-level window by class and title, verifying its title and bringing it to
 * the front, all against real windows. Each test window lives on its own thread with a message
 * loop, so calls from the test thread reach a window that answers. Its constructor waits for the
 * handle and its destructor waits for the thread, so a window exists for just the lifetime of its
 * object. Titles are built as UTF-16 for the window and converted to UTF-8 for the lookup calls.
 */
#include "platform/window_lookup.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace fennex::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The class the running instance's window is looked up by, in these tests.
constexpr wchar_t kOurClass[] = L"FennexTestWindow";
constexpr const char* kClass = "FennexTestWindow";

// Without the quit message the loop in TestWindow's thread would go on waiting after its window is
// gone, and the join in the destructor would never return.
LRESULT CALLBACK quitWhenDestroyed(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, w, l);
}

// A top-level window, of the running instance's class unless told otherwise, owned by a thread
// that pumps its messages as the running instance's window thread would. Shown unless told
// otherwise, as the shell's window is once its page has loaded.
class TestWindow {
 public:
  // Returns only after the thread has reported its window. A failed creation is reported as null
  // rather than thrown, so tests check get() before they rely on it.
  explicit TestWindow(std::wstring title, std::wstring className = kOurClass, bool shown = true) {
    std::promise<HWND> created;
    auto made = created.get_future();
    thread_ =
        std::thread([title = std::move(title), className = std::move(className), shown, &created] {
          // The window has to be created on this thread, because Windows delivers a window's
          // messages to the thread that created it.
          const HINSTANCE instance = GetModuleHandleW(nullptr);
          WNDCLASSW windowClass{};
          windowClass.lpfnWndProc = &quitWhenDestroyed;
          windowClass.hInstance = instance;
          windowClass.lpszClassName = className.c_str();
          RegisterClassW(&windowClass);  // a second window finds the class already there
          HWND window =
              CreateWindowExW(0, windowClass.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 50,
                              50, 320, 240, nullptr, nullptr, instance, nullptr);
          // Shown before the handle is handed over, so a test never sees a window that is still
          // about to appear.
          if (window != nullptr && shown) ShowWindow(window, SW_SHOWNORMAL);
          created.set_value(window);
          if (window == nullptr) return;
          MSG message;
          // GetMessageW gives 0 for the quit message and -1 for an error; comparing with > 0 ends
          // the loop on both.
          while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
          }
        });
    window_ = made.get();
  }
  ~TestWindow() {
    // Only the creating thread may destroy a window, so it is asked to: DefWindowProcW answers
    // WM_CLOSE by destroying the window, which leads to WM_DESTROY and the end of the loop.
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND get() const { return window_; }
  WindowHandle handle() const { return reinterpret_cast<WindowHandle>(window_); }

 private:
  std::thread thread_;
  HWND window_ = nullptr;
};

// Titles carry the process id so that parallel runs of the suite do not find each other.
std::wstring uniqueTitle(std::wstring_view base) {
  return std::wstring(base) + L" " + std::to_wstring(GetCurrentProcessId());
}

std::string utf8(const std::wstring& text) {
  // The first call only measures, the second fills the buffer. Lengths are passed explicitly, so
  // no terminator ends up in the result.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
}

TEST(WindowLookup, FindsTitlesRegardlessOfCaseButVerifiesThemExactly) {
  const std::wstring title = uniqueTitle(L"Fennex 窗口 Test");
  const TestWindow window(title);
  ASSERT_NE(window.get(), nullptr);
  const std::string exact = utf8(title);
  std::string otherCase = exact;
  // The first six characters are ASCII, so replacing six bytes changes the case of that word and
  // leaves the multi-byte characters intact.
  otherCase.replace(0, 6, "FENNEX");

  const auto found = findWindowWithRetry(kClass, exact);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, window.handle());

  // The same title is found here yet fails the exact check, and the search with retry must side
  // with the exact check.
  const auto loose = findWindow(kClass, otherCase);
  ASSERT_TRUE(loose) << loose.error();
  EXPECT_EQ(*loose, window.handle());
  EXPECT_FALSE(verifyWindowTitle(window.handle(), kClass, otherCase));
  const auto retried = findWindowWithRetry(kClass, otherCase);
  EXPECT_FALSE(retried) << "a title that differs in case must not pass";
}

TEST(WindowLookup, VerifyReadsAtMost255UnitsLikeGetWindowText) {
  // 300 units whose cut falls inside nothing special; the search itself sees the whole title.
  const std::wstring title = uniqueTitle(std::wstring(300, L'x'));
  const TestWindow window(title);
  ASSERT_NE(window.get(), nullptr);
  // The title is 300 x's, a blank and the process id, so what is read back is 255 x's. The full
  // title is therefore too long to match, and 254 x's fail because a mere prefix is not enough.
  EXPECT_FALSE(verifyWindowTitle(window.handle(), kClass, utf8(title)));
  EXPECT_TRUE(verifyWindowTitle(window.handle(), kClass, utf8(title.substr(0, 255))));
  EXPECT_FALSE(verifyWindowTitle(window.handle(), kClass, utf8(title.substr(0, 254))));
}

TEST(WindowLookup, FailedSearchTakesAboutOneSecondAndSaysWhy) {
  const std::string title = utf8(uniqueTitle(L"No Such Fennex Window"));
  const auto started = Clock::now();
  const auto result = findWindowWithRetry(kClass, title);
  const auto took = Clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "no top-level window of class \"FennexTestWindow\" is titled \"" + title + "\"");
  // The lower bound shows that the search kept trying instead of giving up at once; the upper one
  // leaves room for a loaded machine.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(WindowLookup, FindsAWindowThatAppearsDuringTheSearch) {
  const std::wstring title = uniqueTitle(L"Late Fennex");
  // A process's first window loads Wine's display driver, which under load took longer than the
  // whole search: that happens before the search here.
  const TestWindow first(uniqueTitle(L"First Window"), L"FennexTestFirstWindow", false);
  ASSERT_NE(first.get(), nullptr);
  // The async policy matters: a deferred search would start only at get(), when the window is
  // already there.
  auto search =
      std::async(std::launch::async, [&] { return findWindowWithRetry(kClass, utf8(title)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  const TestWindow window(title);
  const auto found = search.get();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, window.handle());
}

TEST(WindowLookup, FindsItsOwnClassAmongOtherProgramsWindowsWithTheSameTitle) {
  const std::wstring title = uniqueTitle(L"Fennex");
  // Optional, so that this window can be closed before the others, which are declared after it.
  std::optional<TestWindow> ours(std::in_place, title);
  // Created later, so above ours: a search by title alone meets them first.
  const TestWindow folder(title, L"CabinetWClass");  // a file manager showing a folder "Fennex"
  const TestWindow browser(uniqueTitle(L"FENNEX"), L"Chrome_WidgetWin_1");
  const TestWindow settings(uniqueTitle(L"Fennex Settings"));  // ours, titled otherwise
  ASSERT_NE(ours->get(), nullptr);
  ASSERT_NE(folder.get(), nullptr);
  ASSERT_NE(browser.get(), nullptr);
  ASSERT_NE(settings.get(), nullptr);
  // Guards the setup: if a search by title alone already returned our window, the class would not
  // be put to the test.
  ASSERT_NE(FindWindowW(nullptr, title.c_str()), ours->get()) << "the decoys are not above ours";

  const auto found = findWindowWithRetry(kClass, utf8(title));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, ours->handle());
  // This title matches exactly, so only the class can make the check fail.
  EXPECT_FALSE(verifyWindowTitle(folder.handle(), kClass, utf8(title)));

  // Waits for the window's thread to end, so the next search meets only the others, one of which
  // has our class but another title.
  ours.reset();
  const auto alone = findWindow(kClass, utf8(title));
  ASSERT_FALSE(alone) << "another program's window was taken for ours";
  EXPECT_EQ(alone.error(),
            "no top-level window of class \"FennexTestWindow\" is titled \"" + utf8(title) + "\"");
}

TEST(WindowLookup, AWindowNotShownYetIsFoundButFocusLeavesItHidden) {
  const std::wstring title = uniqueTitle(L"Fennex Loading");
  const TestWindow loading(title, kOurClass, false);
  ASSERT_NE(loading.get(), nullptr);
  const auto found = findWindowWithRetry(kClass, utf8(title));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, loading.handle());

  focusWindow(*found);
  EXPECT_FALSE(IsWindowVisible(loading.get())) << "shown before its page has loaded";
  EXPECT_NE(GetForegroundWindow(), loading.get());
}

TEST(WindowLookup, FocusRestoresAMinimisedOrMaximisedWindow) {
  const TestWindow window(uniqueTitle(L"Fennex Focus"));
  ASSERT_NE(window.get(), nullptr);
  struct Case {
    const char* label;
    int show;
    // IsIconic and IsZoomed share one signature, so this pointer type holds either.
    decltype(&IsIconic) inState;
  };
  const Case cases[] = {
      {"minimised", SW_MINIMIZE, &IsIconic},
      {"maximised", SW_MAXIMIZE, &IsZoomed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ShowWindow(window.get(), c.show);
    // Were the window not in this state, the checks after focusWindow would pass without showing
    // anything.
    ASSERT_TRUE(c.inState(window.get()));
    focusWindow(window.handle());
    EXPECT_FALSE(IsIconic(window.get()));
    EXPECT_FALSE(IsZoomed(window.get()));
    EXPECT_TRUE(IsWindowVisible(window.get()));
  }
}

TEST(WindowLookup, AWindowThatIsGoneIsHarmless) {
  const std::wstring title = uniqueTitle(L"Fennex Gone");
  WindowHandle gone = 0;
  {
    const TestWindow window(title);
    ASSERT_NE(window.get(), nullptr);
    gone = window.handle();
    // Passing here ties the later failure to the window's end, since class and title stay the
    // same.
    ASSERT_TRUE(verifyWindowTitle(gone, kClass, utf8(title)));
  }
  EXPECT_FALSE(verifyWindowTitle(gone, kClass, utf8(title)));
  focusWindow(gone);  // must neither crash nor hang
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(gone)));
}

}  // namespace
}  // namespace fennex::platform
