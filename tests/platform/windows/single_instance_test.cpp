#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it builds on

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace fennex::platform {
namespace {

// Closes a handle the test opened itself.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Mode of this executable in which it is the other instance: "--hold-mutex <name> <ready event>"
// takes the mutex, signals the event and sleeps until the test kills it.
constexpr std::wstring_view kHoldMutex = L"--hold-mutex";

[[maybe_unused]] const bool holderMode = [] {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> args(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  if (args == nullptr || count != 4 || args.get()[1] != kHoldMutex) return false;
  const std::wstring name = args.get()[2];
  const auto held = createMutex(std::string(name.begin(), name.end()));  // ASCII test names
  if (!held.mutex || held.error) std::_Exit(3);
  const OwnedHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, args.get()[3]));
  if (ready == nullptr || SetEvent(ready.get()) == 0) std::_Exit(4);
  Sleep(INFINITE);
  return true;
}();

// Names carry the process id so that parallel runs of the suite do not meet.
std::string uniqueName(std::string_view base) {
  return std::string(base) + "_" + std::to_string(GetCurrentProcessId());
}

TEST(SingleInstance, AnotherProcessSeesTheMutexUntilItsHolderDies) {
  const std::string name = uniqueName("Fennex_Test_Mutex");
  const std::wstring readyName = L"Fennex_Test_Ready_" + std::to_wstring(GetCurrentProcessId());
  const OwnedHandle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  ASSERT_NE(ready, nullptr);

  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + std::wstring(kHoldMutex) + L" " +
                             std::wstring(name.begin(), name.end()) + L" " + readyName;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_NE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &info),
            0);
  const OwnedHandle holder(info.hProcess);
  const OwnedHandle holderThread(info.hThread);
  const HANDLE waitFor[] = {ready.get(), holder.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, waitFor, FALSE, 30'000), WAIT_OBJECT_0)
      << "the holder ended or hung before taking the mutex";

  {
    const auto second = createMutex(name);
    EXPECT_EQ(second.error, MutexError::alreadyExists) << second.error.message();
    EXPECT_TRUE(second.mutex.has_value()) << "a second start still gets a handle";
    EXPECT_FALSE(second.error.message().empty());
  }

  // A crash must not leave the mutex behind.
  ASSERT_NE(TerminateProcess(holder.get(), 9), 0);
  ASSERT_EQ(WaitForSingleObject(holder.get(), 30'000), WAIT_OBJECT_0);
  const auto after = createMutex(name);
  EXPECT_FALSE(after.error) << after.error.message();
  EXPECT_TRUE(after.mutex.has_value());
}

TEST(SingleInstance, HandleKeepsTheMutexUntilDestroyedAcrossMoves) {
  const std::string name = uniqueName("Fennex_Test_Moves");
  auto first = createMutex(name);
  ASSERT_FALSE(first.error) << first.error.message();
  ASSERT_TRUE(first.mutex.has_value());

  // A named mutex lives while any handle to it is open, so a second create in this process sees
  // it as another process would.
  std::optional<InstanceMutex> moved(std::move(*first.mutex));
  first.mutex.reset();
  EXPECT_EQ(createMutex(name).error, MutexError::alreadyExists) << "moving closed the handle";

  { [[maybe_unused]] InstanceMutex released = std::move(*moved); }
  const auto again = createMutex(name);
  EXPECT_FALSE(again.error) << again.error.message();
}

TEST(SingleInstance, AnEmptyNameIsASystemErrorWithoutAHandle) {
  const auto result = createMutex("");
  EXPECT_FALSE(result.mutex.has_value());
  EXPECT_EQ(result.error, std::error_code(ERROR_INVALID_NAME, std::system_category()));
  EXPECT_FALSE(result.error.message().empty());
}

}  // namespace
}  // namespace fennex::platform
