#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "base/wide_text.hpp"
#include "shell/webview2/clipboard.hpp"

namespace fennex::shell::webview2 {
namespace {

using namespace std::chrono_literals;

// A window of the test's own to own what it puts on the clipboard (a clipboard opened without one
// has no owner, and SetClipboardData then fails).
class ClipboardWriter {
 public:
  ClipboardWriter()
      : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                nullptr)) {}
  ClipboardWriter(const ClipboardWriter&) = delete;
  ClipboardWriter& operator=(const ClipboardWriter&) = delete;
  ~ClipboardWriter() {
    if (window_) DestroyWindow(window_);
  }

  // Replaces what the clipboard holds with `utf8` as CF_UNICODETEXT, or with nothing.
  void put(const std::string* utf8) {
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(OpenClipboard(window_));
    ASSERT_TRUE(EmptyClipboard());
    if (utf8 != nullptr) {
      const std::wstring text = base::widen(*utf8);
      const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
      ASSERT_NE(memory, nullptr);
      std::memcpy(GlobalLock(memory), text.c_str(), bytes);
      GlobalUnlock(memory);
      // The system owns the memory once this succeeds.
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
        GlobalFree(memory);
        CloseClipboard();
        FAIL() << "SetClipboardData failed: " << GetLastError();
      }
    }
    ASSERT_TRUE(CloseClipboard());
  }

 private:
  HWND window_;
};

// One test: the clipboard is the system's, and tests run in parallel processes.
TEST(Clipboard, TextIsReadBackAndABusyClipboardWaitedForBriefly) {
  ClipboardWriter writer;
  const std::string cases[] = {
      "7.43 复制打开抖音，看看【小鱼的作品】 https://v.douyin.com/AbC12/ 😆\r\n第二行",
      "plain",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    writer.put(&text);
    EXPECT_EQ(readClipboardText(), text);
  }
  writer.put(nullptr);
  EXPECT_EQ(readClipboardText(), std::string());

  const std::string text = "https://b23.tv/x";
  writer.put(&text);

  // Another window holds the clipboard open, as another program's does while it writes.
  const auto holdFor = [](std::chrono::milliseconds time, std::promise<bool>& opened) {
    return std::thread([time, &opened] {
      const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          nullptr, nullptr);
      const bool held = window != nullptr && OpenClipboard(window) != FALSE;
      opened.set_value(held);
      if (held) {
        std::this_thread::sleep_for(time);
        CloseClipboard();
      }
      if (window != nullptr) DestroyWindow(window);
    });
  };

  std::promise<bool> briefly;
  std::thread brief = holdFor(60ms, briefly);
  const bool heldBriefly = briefly.get_future().get();
  EXPECT_EQ(readClipboardText(), text);
  brief.join();
  ASSERT_TRUE(heldBriefly);

  std::promise<bool> longHold;
  std::thread holding = holdFor(2s, longHold);
  const bool heldLong = longHold.get_future().get();
  const auto refused = readClipboardText();
  holding.join();
  ASSERT_TRUE(heldLong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("the clipboard cannot be opened: ")) << refused.error();
  EXPECT_EQ(refused.error().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace fennex::shell::webview2
