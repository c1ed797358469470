/*
 * Exercises replaceFileAtomically, readWholeFile and describeFileError on real files in a
 * temporary folder with a non-ASCII name. Successful writes must leave the exact bytes and no
 * stray file beside the target; failed ones must leave the old contents alone. Error texts are
 * compared with ones built separately from the system's message table.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8_path.hpp"
#include "support/temp_folder.hpp"

namespace fennex::platform {
namespace {

namespace fs = std::filesystem;

// Passed to each replacement because the call needs a mode; no test here looks at the resulting
// permissions.
constexpr auto kAnyMode = fs::perms::owner_read | fs::perms::owner_write;

std::string contentsOf(const fs::path& path) {
  // Binary mode stops the runtime from turning CR LF into LF, which would hide a difference in the
  // bytes.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> namesIn(const fs::path& folder) {
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no promised order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// The system's own text for a code, in the shape "<operation> <path>: text": lower-case start, no
// full stop or line end. libstdc++ reads the same message table independently of our code.
std::string expectedError(std::string_view operation, const fs::path& path, DWORD code) {
  std::string text = std::system_category().message(static_cast<int>(code));
  // Adding 32 turns an ASCII capital into its small letter, 'A' (65) into 'a' (97); other first
  // characters stay as they are.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return std::string(operation) + " " + utf8FromPath(path) + ": " + text;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

class AtomicFileTest : public ::testing::Test {
 protected:
  // Members are initialised in order of declaration, so folder_ must come before root_, and root_
  // before target_.
  const test::TempFolder folder_{"fennex-atomic"};
  // Chinese letters and a blank: every path must cross to the system as UTF-16.
  const fs::path root_ = folder_.path() / u8"数据 文件夹";
  const fs::path target_ = root_ / u8"历史 history.json";
  void SetUp() override { fs::create_directory(root_); }
};

TEST_F(AtomicFileTest, ReplacesTheOldFileWithExactBytesAndLeavesNoTemporary) {
  // The unnamed stream is closed at the end of this statement, so the old file is complete and no
  // longer held open when the replacement starts.
  std::ofstream(target_, std::ios::binary) << "old contents that are longer than some new ones";
  // The explicit length of 10 keeps the leading null and what follows it; built from a plain C
  // string, that case would be empty. The empty contents check that a file can be replaced by one
  // of zero bytes.
  const std::string cases[] = {
      "[]",
      std::string("\0sealed\xff\r\n", 10),
      "",
      std::string(100'000, 'x'),
  };
  for (const std::string& contents : cases) {
    const auto written = replaceFileAtomically(target_, contents, kAnyMode);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(contentsOf(target_), contents);
    EXPECT_EQ(namesIn(root_), std::vector<fs::path>{target_.filename()});
    const auto read = readWholeFile(target_);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, contents);
  }
}

TEST_F(AtomicFileTest, AFailedReplacementLeavesTheOldFileAndNoTemporary) {
  const std::string old = "[\n  {\"url\": \"kept\"}\n]";
  std::ofstream(target_, std::ios::binary) << old;
  {
    // Another program holds the file open without letting it be replaced.
    OwnedHandle held(CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // CreateFileW reports failure with INVALID_HANDLE_VALUE and not with null, so testing the
    // pointer for null would miss it.
    ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
    const auto written = replaceFileAtomically(target_, "new", kAnyMode);
    held.reset();
    // Windows may report the blocked rename with either code, so both messages are accepted below.
    const DWORD sharing = ERROR_SHARING_VIOLATION;
    const DWORD denied = ERROR_ACCESS_DENIED;
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error() == expectedError("rename", target_, sharing) ||
                written.error() == expectedError("rename", target_, denied))
        << written.error();
  }
  EXPECT_EQ(contentsOf(target_), old);
  EXPECT_EQ(namesIn(root_), std::vector<fs::path>{target_.filename()});

  // A folder that does not exist: the temporary cannot even be made, and the error names the
  // target.
  const fs::path missing = root_ / "missing" / "credentials";
  const auto inMissing = replaceFileAtomically(missing, "x", kAnyMode);
  ASSERT_FALSE(inMissing.has_value());
  EXPECT_EQ(inMissing.error(), expectedError("open", missing, ERROR_PATH_NOT_FOUND));
}

TEST_F(AtomicFileTest, ReadTellsMissingFromUnreadableInTheSystemsWords) {
  struct Case {
    fs::path path;
    bool notFound;
  };
  // The first two paths fail with different system codes, one for a missing file and one for a
  // missing parent folder, yet notFound() must be true for both.
  const Case cases[] = {
      {root_ / "absent", true},
      {root_ / "missing" / "absent", true},
      {root_, false},  // a folder cannot be opened as a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8FromPath(c.path));
    const auto read = readWholeFile(c.path);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().notFound(), c.notFound);
    // The expected text is built from the code the error itself carries, so this checks that code
    // and message agree without fixing which code the folder case gives.
    EXPECT_EQ(read.error().message,
              expectedError("open", c.path, static_cast<DWORD>(read.error().code)));
  }
  EXPECT_EQ(describeFileError("open", fs::path(L"C:\\x\\y"), ERROR_ACCESS_DENIED),
            expectedError("open", fs::path(L"C:\\x\\y"), ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace fennex::platform
