#include "shell/webview2/dialogs.hpp"

#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/utf8_path.hpp"
#include "support/temp_folder.hpp"

namespace fennex::shell::webview2 {
namespace {

using Answer = std::expected<std::string, std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

std::wstring textOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

// The window a thread shows with the given title, once visible (its controls are made before);
// null after the deadline. Only the dialog's own thread counts: tests run in parallel processes
// show dialogs with the same titles.
HWND waitForWindow(const std::atomic<DWORD>& thread, const wchar_t* title) {
  struct Search {
    const wchar_t* title;
    HWND found;
  } search{title, nullptr};
  for (const auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    if (thread != 0) {
      EnumThreadWindows(
          thread,
          [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            if (!IsWindowVisible(window) || textOf(window) != s.title) return TRUE;
            s.found = window;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) return search.found;
    }
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// A message box the dialog shows over itself (a dialog-class window it owns); null when none.
HWND questionOver(HWND dialog) {
  struct Search {
    HWND dialog;
    HWND found;
  } search{dialog, nullptr};
  EnumThreadWindows(
      GetWindowThreadProcessId(dialog, nullptr),
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (window == s.dialog || GetWindow(window, GW_OWNER) != s.dialog ||
            !IsWindowVisible(window) || lstrcmpW(name, L"#32770") != 0) {
          return TRUE;
        }
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A dialog run as the UI thread would run it: on its own thread, in a single-threaded apartment.
class OpenDialog {
 public:
  OpenDialog(const wchar_t* title, std::function<Answer()> show)
      : answer_(std::async(std::launch::async,
                           [this, show = std::move(show)]() -> Answer {
                             thread_ = GetCurrentThreadId();
                             if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
                               return std::unexpected(std::string("CoInitializeEx failed"));
                             }
                             Answer answer = show();
                             CoUninitialize();
                             return answer;
                           })),
        window_(waitForWindow(thread_, title)) {}
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;
  // A failed check may leave the dialog, or a question over it, open (even one whose title was
  // not applied): turn down and close whatever the dialog's thread shows, so that the thread ends.
  ~OpenDialog() {
    while (answer_.valid() && answer_.wait_for(100ms) != std::future_status::ready) {
      EnumThreadWindows(
          thread_,
          [](HWND window, LPARAM) -> BOOL {
            if (IsWindowVisible(window)) {
              if (GetWindow(window, GW_OWNER) != nullptr) {
                PostMessageW(window, WM_COMMAND, IDNO, 0);
              }
              PostMessageW(window, WM_CLOSE, 0, 0);
            }
            return TRUE;
          },
          0);
    }
  }

  HWND window() const { return window_; }
  bool answered() const { return answer_.wait_for(0s) == std::future_status::ready; }
  // The dialog's answer, or a failure when it does not close in time.
  Answer answer() {
    if (answer_.wait_for(kPatience) != std::future_status::ready) {
      return std::unexpected(std::string("the dialog did not close"));
    }
    return answer_.get();
  }

 private:
  std::atomic<DWORD> thread_{0};
  std::future<Answer> answer_;
  HWND window_;
};

// The first visible child of the given class: the file name box is the dialog's only edit.
HWND visibleChild(HWND parent, const wchar_t* className) {
  struct Search {
    const wchar_t* className;
    HWND found;
  } search{className, nullptr};
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (!IsWindowVisible(child) || lstrcmpiW(name, s.className) != 0) return TRUE;
        s.found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Cancelling, by the Cancel button or by closing the window, answers an empty path, not an
// error; finding the window by its title shows that the title was applied.
TEST(FileDialogs, CancelledDialogAnswersAnEmptyPath) {
  struct Case {
    const wchar_t* title;
    std::function<Answer()> show;
    UINT message;
    WPARAM command;
  };
  const Case cases[] = {
      {L"保存文件",
       [] {
         return showSaveDialog(nullptr, {.title = "保存文件",
                                         .defaultFileName = "clip.mp4",
                                         .defaultFolder = {},
                                         .filters = {{"All Files", "*"}}});
       },
       WM_COMMAND, IDCANCEL},
      {L"选择下载目录",
       [] { return showFolderDialog(nullptr, {.title = "选择下载目录", .defaultFolder = {}}); },
       WM_CLOSE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "message " << c.message);
    OpenDialog dialog(c.title, c.show);
    ASSERT_NE(dialog.window(), nullptr) << "no window with the given title";
    PostMessageW(dialog.window(), c.message, c.command, 0);
    const Answer result = dialog.answer();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, "");
  }
}

// Chosen paths come back in UTF-8, starting from a default folder with Chinese letters and a blank.
class ChosenPaths : public testing::Test {
 protected:
  ChosenPaths() { std::filesystem::create_directory(folder_); }

  test::TempFolder temp_{"fennex-dialogs"};
  std::filesystem::path folder_ = temp_.path() / pathFromUtf8("张 三");
};

TEST_F(ChosenPaths, SaveDialogOffersTheDefaultNameAndAnswersTheTypedOne) {
  OpenDialog dialog(L"保存文件", [&] {
    return showSaveDialog(nullptr, {.title = "保存文件",
                                    .defaultFileName = "视频 1.mp4",
                                    .defaultFolder = utf8FromPath(folder_),
                                    .filters = {{"All Files", "*"}}});
  });
  ASSERT_NE(dialog.window(), nullptr);
  HWND name = visibleChild(dialog.window(), L"Edit");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(textOf(name), L"视频 1.mp4");
  HWND types = visibleChild(dialog.window(), L"ComboBox");
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(textOf(types), L"All Files");

  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"片段 2.mp4"));
  PostMessageW(dialog.window(), WM_COMMAND, IDOK, 0);
  const Answer result = dialog.answer();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, utf8FromPath(folder_ / pathFromUtf8("片段 2.mp4")));
}

// Saving over an existing file asks first when the caller wants it, and only then.
TEST_F(ChosenPaths, OverwritePromptFollowsTheOption) {
  const auto existing = folder_ / pathFromUtf8("已有.mp4");
  std::ofstream(existing) << "x";
  for (const bool confirm : {true, false}) {
    SCOPED_TRACE(testing::Message() << "confirmOverwrite " << confirm);
    OpenDialog dialog(L"保存文件", [&] {
      return showSaveDialog(nullptr, {.title = "保存文件",
                                      .defaultFileName = "已有.mp4",
                                      .defaultFolder = utf8FromPath(folder_),
                                      .filters = {},
                                      .confirmOverwrite = confirm});
    });
    ASSERT_NE(dialog.window(), nullptr);
    PostMessageW(dialog.window(), WM_COMMAND, IDOK, 0);
    if (confirm) {
      // The question is a message box owned by the dialog; answering yes saves over the file.
      HWND question = nullptr;
      for (const auto deadline = Clock::now() + kPatience;
           question == nullptr && Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        question = questionOver(dialog.window());
      }
      ASSERT_NE(question, nullptr) << "no overwrite question";
      EXPECT_FALSE(dialog.answered());
      PostMessageW(question, WM_COMMAND, IDYES, 0);
    }
    const Answer result = dialog.answer();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, utf8FromPath(existing));
  }
}

// A folder name typed in the dialog is taken in the default folder it opened in.
TEST_F(ChosenPaths, FolderDialogAnswersTheChosenFolder) {
  const auto chosen = folder_ / pathFromUtf8("下载 1");
  std::filesystem::create_directory(chosen);
  OpenDialog dialog(L"选择下载目录", [&] {
    return showFolderDialog(nullptr,
                            {.title = "选择下载目录", .defaultFolder = utf8FromPath(folder_)});
  });
  ASSERT_NE(dialog.window(), nullptr);
  HWND name = visibleChild(dialog.window(), L"Edit");
  ASSERT_NE(name, nullptr);
  SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"下载 1"));
  PostMessageW(dialog.window(), WM_COMMAND, IDOK, 0);
  const Answer result = dialog.answer();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, utf8FromPath(chosen));
}

}  // namespace
}  // namespace fennex::shell::webview2
