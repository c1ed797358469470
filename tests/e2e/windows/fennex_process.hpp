#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

// Drives the real fennex.exe under Wine: starts it with its standard error on a pipe, finds and
// answers its message boxes, and collects what it wrote and how it ended.
namespace fennex::e2e {

using namespace std::chrono_literals;

// Wine starts a program in about 3 s; a loaded machine takes longer.
inline constexpr auto kPatience = 30s;

// The program the build made (its host path on Wine's drive Z:).
inline std::filesystem::path fennexExe() {
  return std::filesystem::path(FENNEX_EXE_PATH).make_preferred();
}

inline std::filesystem::path thisProgram() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

// Standard error as lines, without the text mode's carriage returns.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// One run of a program; ended (if still running) and reaped when the object goes.
class FennexProcess {
 public:
  explicit FennexProcess(const std::filesystem::path& exe) {
    // Under a loaded Wine a start now and then ends before Wine has the new process running,
    // before any of the program has run; CreateProcess then gives ERROR_INTERNAL_ERROR. That is
    // Wine's, not the program's, so such a start is tried again.
    HANDLE readEnd = nullptr;
    PROCESS_INFORMATION started{};
    DWORD error = ERROR_INTERNAL_ERROR;
    for (int attempt = 1; attempt <= 3 && error == ERROR_INTERNAL_ERROR; ++attempt) {
      error = launch(exe, readEnd, started);
      if (error == ERROR_INTERNAL_ERROR) {
        std::cerr << "start " << attempt << " of " << exe << " ended in Wine's set-up\n";
      }
    }
    if (error != ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot start " << exe << ": error " << error;
      return;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    id_ = started.dwProcessId;
    // Collects until the process has ended and the pipe is drained, not until end of file: a
    // process it started (Wine starts the desktop's explorer.exe from the first program that
    // shows a window) may keep the write end open long after it.
    reader_ = std::thread([this, readEnd] {
      char buffer[4096];
      for (;;) {
        const bool ended = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available == 0) {
          if (ended) break;  // everything it wrote before it ended has been read
          std::this_thread::sleep_for(20ms);
          continue;
        }
        DWORD got = 0;
        const DWORD wanted = available < sizeof buffer ? available : DWORD{sizeof buffer};
        if (!ReadFile(readEnd, buffer, wanted, &got, nullptr)) break;
        const std::lock_guard lock(mutex_);
        stderr_.append(buffer, got);
      }
      CloseHandle(readEnd);
    });
  }
  ~FennexProcess() {
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    if (reader_.joinable()) reader_.join();
  }
  FennexProcess(const FennexProcess&) = delete;
  FennexProcess& operator=(const FennexProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return id_; }

  // The exit status once it has ended, or nothing when it is still running after `limit`.
  std::optional<DWORD> waitForExit(std::chrono::milliseconds limit = kPatience) {
    if (process_ == nullptr ||
        WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    if (reader_.joinable()) reader_.join();  // everything it wrote has arrived
    return status;
  }

  std::string standardError() {
    const std::lock_guard lock(mutex_);
    return stderr_;
  }

 private:
  // One start with standard error on a fresh pipe; ERROR_SUCCESS, or why it failed.
  static DWORD launch(const std::filesystem::path& exe, HANDLE& readEnd,
                      PROCESS_INFORMATION& started) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return GetLastError();
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);  // only the child's end is passed on
    const HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = writeEnd;
    std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
    const BOOL ok = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &startup, &started);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(writeEnd);  // the child holds the only write end now: its end is our EOF
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
      CloseHandle(readEnd);
      readEnd = nullptr;
    }
    return error;
  }

  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string stderr_;
};

// A message box ("#32770") of the given process with the given title, once it is there.
inline HWND waitForMessageBox(DWORD processId, const wchar_t* title,
                              std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    for (HWND box = FindWindowExW(nullptr, nullptr, L"#32770", title); box != nullptr;
         box = FindWindowExW(nullptr, box, L"#32770", title)) {
      DWORD owner = 0;
      GetWindowThreadProcessId(box, &owner);
      if (owner == processId && IsWindowVisible(box)) return box;
    }
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

// The message of a message box: its static text has the id 0xFFFF on Windows and Wine alike.
inline std::string messageBoxText(HWND box) {
  wchar_t text[2048] = {};
  GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));
  return base::narrow(text);
}

// As a click on the box's button `id` (IDOK, IDCANCEL).
inline void pressButton(HWND box, int id) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

// A private data and temporary folder for each run, and a bootstrapper address that reaches no
// one unless a test serves one: nothing of a run touches the user's folders or the internet.
//
// Runs one at a time across processes (ctest starts cases in parallel): fennex.exe allows one
// instance per user, so a second run at the same time would only find the first.
class FennexRun : public ::testing::Test {
 protected:
  std::filesystem::path temp() const { return home_.path() / "Temp"; }

  void SetUp() override {
    ASSERT_NE(turn_, nullptr) << "CreateMutexW failed: " << GetLastError();
    const DWORD waited = WaitForSingleObject(turn_, 280'000);  // within ctest's time limit
    // Abandoned: a run before this one died holding it; the turn is still ours.
    ASSERT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        << "another end-to-end case kept fennex.exe for too long";
    haveTurn_ = true;
    std::filesystem::create_directories(home_.path() / "Temp");
    std::filesystem::create_directories(home_.path() / "AppData");
  }
  void TearDown() override {
    if (haveTurn_) ReleaseMutex(turn_);
  }
  ~FennexRun() override {
    if (turn_ != nullptr) CloseHandle(turn_);
  }

  HANDLE turn_ = CreateMutexW(nullptr, FALSE, L"Fennex_E2E_Turn");
  bool haveTurn_ = false;
  fennex::test::TempFolder home_{"fennex-e2e"};
  fennex::test::ScopedEnv appData_{"APPDATA", narrowPath(home_.path() / "AppData").c_str()};
  fennex::test::ScopedEnv tmp_{"TMP", narrowPath(home_.path() / "Temp").c_str()};
  fennex::test::ScopedEnv temp_{"TEMP", narrowPath(home_.path() / "Temp").c_str()};
  fennex::test::ScopedEnv bootstrapper_{"FENNEX_WEBVIEW2_BOOTSTRAPPER_URL",
                                        "http://127.0.0.1:9/unreachable"};

 private:
  static std::string narrowPath(const std::filesystem::path& path) {
    return base::narrow(path.wstring());
  }
};

}  // namespace fennex::e2e
