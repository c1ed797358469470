#include "platform/reveal.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "base/utf8_path.hpp"
#include "platform/windows/shell_item.hpp"

namespace fennex::platform {

// Readable failures: the call and the path as text.
void PrintTo(const ExplorerCall& call, std::ostream* out) {
  *out << (call.function == ExplorerCall::Function::openFolderAndSelectItem
               ? "SHOpenFolderAndSelectItems "
               : "ShellExecuteExW open ")
       << utf8FromPath(call.path);
}

namespace {

namespace fs = std::filesystem;

constexpr auto kSelect = ExplorerCall::Function::openFolderAndSelectItem;
constexpr auto kOpen = ExplorerCall::Function::shellExecuteOpen;

// Blanks and commas were what the command line got wrong: Explorer splits its switches at commas.
TEST(Reveal, ExplorerGetsTheAbsolutePathAsItIs) {
  struct Case {
    RevealKind kind;
    std::wstring path;
    ExplorerCall call;
  };
  const Case cases[] = {
      {RevealKind::selectFile,
       L"C:\\Downloads\\download_001.mp4",
       {kSelect, L"C:\\Downloads\\download_001.mp4"}},
      {RevealKind::selectFile,
       L"C:\\My Videos\\下载, 文件\\download_012.jpg",
       {kSelect, L"C:\\My Videos\\下载, 文件\\download_012.jpg"}},
      {RevealKind::selectFile,
       L"C:\\a,b\\x,select,y z.mp4",
       {kSelect, L"C:\\a,b\\x,select,y z.mp4"}},
      {RevealKind::selectFile,
       L"\\\\server\\share one\\a, b.mp4",
       {kSelect, L"\\\\server\\share one\\a, b.mp4"}},
      {RevealKind::openFolder, L"D:\\My Downloads", {kOpen, L"D:\\My Downloads"}},
      {RevealKind::openFolder, L"D:\\My Downloads\\", {kOpen, L"D:\\My Downloads\\"}},
      {RevealKind::openFolder,
       L"\\\\server\\share one\\batch,1",
       {kOpen, L"\\\\server\\share one\\batch,1"}},
      // The system's reading of the path, not the text as given.
      {RevealKind::openFolder, L"D:/Downloads/./batch/../批量", {kOpen, L"D:\\Downloads\\批量"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8FromPath(c.path));
    EXPECT_EQ(explorerCall(c.kind, c.path), c.call);
  }
}

TEST(Reveal, RelativePathsAreTakenFromTheCurrentFolder) {
  const fs::path absolute = fs::current_path() / L"下载, download_001.mp4";
  EXPECT_EQ(explorerCall(RevealKind::selectFile, L"下载, download_001.mp4"),
            (ExplorerCall{kSelect, absolute.native()}));
  EXPECT_EQ(explorerCall(RevealKind::openFolder, L"batch 1"),
            (ExplorerCall{kOpen, (fs::current_path() / L"batch 1").native()}));
}

// A folder of the test's own, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(fs::temp_directory_path() /
              (L"fennex reveal, " + std::to_wstring(GetCurrentProcessId()))) {
    fs::create_directories(path_);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The item that SHOpenFolderAndSelectItems is given names the downloaded file itself, not a part
// of its path cut at a blank or a comma.
TEST(Reveal, TheShellItemOfADownloadNamesThatFile) {
  const ScratchFolder folder;
  const fs::path file = folder.path() / L"下载 download_001, copy.mp4";
  std::ofstream(file) << "video";
  ASSERT_TRUE(fs::exists(file));

  const win32::ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  const ExplorerCall call = explorerCall(RevealKind::selectFile, file);
  const auto item = win32::shellItem(call.path);
  ASSERT_TRUE(item.has_value()) << "SHParseDisplayName: " << std::hex << item.error();
  wchar_t named[MAX_PATH] = {};
  ASSERT_TRUE(SHGetPathFromIDListW(item->get(), named));
  EXPECT_EQ(std::wstring(named), file.native());

  // Nothing to select where no file is.
  EXPECT_FALSE(win32::shellItem((folder.path() / L"missing, file.mp4").native()).has_value());
}

}  // namespace
}  // namespace fennex::platform
