/*
 * Checks that checkMicrosoftSignature() accepts an intact file signed by Microsoft and gives a
 * reason for refusing others. The signed sample is the WebView2 SDK's loader library; the refused
 * files are this test program, a text file, a missing file and an altered copy of the library.
 */
#include "shell/webview2/authenticode.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_folder.hpp"
#include "tests/shell/windows/runtime_test_files.hpp"

namespace fennex::shell::webview2 {
namespace {

TEST(Authenticode, AcceptsAFileMicrosoftSignedWhileTheCallerHoldsIt) {
  const auto dll = test::sdkLoaderDll();
  // Held as the installer step holds the download: shared for reading only.
  const HANDLE held = CreateFileW(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << dll;
  // The open handle is passed along with the path and must stay open until the check returns.
  const auto checked = checkMicrosoftSignature(dll, held);
  CloseHandle(held);
  EXPECT_TRUE(checked) << checked.error();
}

class AuthenticodeRefusal : public ::testing::Test {
 protected:
  std::filesystem::path write(const char* name, const std::string& bytes) {
    const auto file = folder_.path() / name;
    // The stream is a temporary, so it is closed at the end of this statement and the bytes are in
    // the file before anyone checks it.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  static std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fennex::test::TempFolder folder_{"fennex-authenticode"};
};

TEST_F(AuthenticodeRefusal, RefusesUnsignedAndUnreadableFiles) {
  for (const auto& file : {test::thisProgram(), write("note.exe", "plain text, no program")}) {
    const auto checked = checkMicrosoftSignature(file);
    ASSERT_FALSE(checked) << file;
    EXPECT_EQ(checked.error(), "is not signed") << file;
  }
  EXPECT_FALSE(checkMicrosoftSignature(folder_.path() / "absent.exe"));
}

// Microsoft's signature stays in the file, but it no longer covers the bytes.
TEST_F(AuthenticodeRefusal, RefusesAMicrosoftSignedFileChangedAfterSigning) {
  std::string bytes = bytesOf(test::sdkLoaderDll());
  ASSERT_GT(bytes.size(), 4096u);
  // XOR with a non-zero value always changes the byte, for example 0x00 to 0x5A, and keeps the
  // file's length.
  bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x5A);
  const auto checked = checkMicrosoftSignature(write("WebView2Loader.dll", bytes));
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("has a signature that does not verify"))
      << checked.error();
}

}  // namespace
}  // namespace fennex::shell::webview2
