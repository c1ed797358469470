#include "platform/reveal.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it builds on

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8_path.hpp"

namespace fennex::platform {
namespace {

namespace fs = std::filesystem;

// How explorer's C runtime splits a command line.
std::vector<std::wstring> argumentsOf(const std::wstring& commandLine) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> args(
      CommandLineToArgvW(commandLine.c_str(), &count), &LocalFree);
  if (args == nullptr) return {};
  return {args.get(), args.get() + count};
}

TEST(Reveal, ExplorerGetsOneArgumentQuotedOnlyWhenItHoldsBlanks) {
  struct Case {
    RevealKind kind;
    std::wstring path;
    std::wstring commandLine;
  };
  const Case cases[] = {
      {RevealKind::selectFile, L"C:\\Downloads\\download_001.mp4",
       L"explorer /select,C:\\Downloads\\download_001.mp4"},
      {RevealKind::selectFile, L"C:\\My Videos\\下载 文件\\download_012.jpg",
       L"explorer \"/select,C:\\My Videos\\下载 文件\\download_012.jpg\""},
      {RevealKind::openFolder, L"D:\\Downloads", L"explorer D:\\Downloads"},
      {RevealKind::openFolder, L"D:\\My Downloads", L"explorer \"D:\\My Downloads\""},
      // A closing backslash would otherwise escape the closing quote.
      {RevealKind::openFolder, L"D:\\My Downloads\\", L"explorer \"D:\\My Downloads\\\\\""},
      {RevealKind::openFolder, L"\\\\server\\share one\\batch",
       L"explorer \"\\\\server\\share one\\batch\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8FromPath(c.path));
    const std::wstring commandLine = explorerCommandLine(c.kind, c.path);
    EXPECT_EQ(commandLine, c.commandLine);
    const std::wstring prefix = c.kind == RevealKind::selectFile ? L"/select," : L"";
    EXPECT_EQ(argumentsOf(commandLine), (std::vector<std::wstring>{L"explorer", prefix + c.path}));
  }
}

TEST(Reveal, RelativePathsAreTakenFromTheCurrentFolder) {
  const fs::path absolute = fs::current_path() / L"下载 download_001.mp4";
  EXPECT_EQ(argumentsOf(explorerCommandLine(RevealKind::selectFile, L"下载 download_001.mp4")),
            (std::vector<std::wstring>{L"explorer", L"/select," + absolute.native()}));
}

}  // namespace
}  // namespace fennex::platform
