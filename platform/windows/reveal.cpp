#include "platform/reveal.hpp"

#include <windows.h>

#include <shellapi.h>  // after windows.h, which it builds on

#include <cstdio>
#include <string>

#include "platform/file_manager.hpp"
#include "platform/windows/shell_item.hpp"
#include "platform/windows/win32.hpp"

namespace fennex::platform {
namespace {

// The system's own reading of a path against the current folder; unlike std::filesystem::absolute
// in this C++ library it leaves network paths (\\server\share) alone.
std::wstring fullPath(const std::filesystem::path& path) {
  const DWORD units = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (units == 0) return path.native();
  std::wstring full(units, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), units, full.data(), nullptr);
  if (written == 0 || written >= units) return path.native();  // the current folder changed
  full.resize(written);
  return full;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The download it follows stands on its own: one line, and nothing more is tried.
void report(const char* call, HRESULT result) {
  std::fprintf(stderr, "file manager: %s failed (0x%08lx)\n", call,
               static_cast<unsigned long>(result));
}

void selectInFolder(const std::wstring& file) {
  auto item = win32::shellItem(file);
  if (!item) return report("SHParseDisplayName", item.error());
  // No child items: the list names the one item, which is selected in its parent folder.
  const HRESULT shown = SHOpenFolderAndSelectItems(item->get(), 0, nullptr, 0);
  if (FAILED(shown)) report("SHOpenFolderAndSelectItems", shown);
}

void openFolder(const std::wstring& folder) {
  // "open" starts a program when the path names one; only a folder is opened.
  if (!isFolder(folder)) return report("opening a folder", HRESULT_FROM_WIN32(ERROR_DIRECTORY));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The thread ends right after the call, so the shell must finish handing over first; failures
  // are ours to ignore, not the shell's to show in a box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = folder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info) == 0) report("ShellExecuteExW", HRESULT_FROM_WIN32(GetLastError()));
}

}  // namespace

ExplorerCall explorerCall(RevealKind kind, const std::filesystem::path& path) {
  return {kind == RevealKind::selectFile ? ExplorerCall::Function::openFolderAndSelectItem
                                         : ExplorerCall::Function::shellExecuteOpen,
          fullPath(path)};
}

namespace detail {

void openFileManager(RevealKind kind, const std::filesystem::path& path) {
  const ExplorerCall call = explorerCall(kind, path);
  // Both calls may hand the work to shell extensions, which run on COM.
  const win32::ComApartment com;
  if (FAILED(com.result())) return report("CoInitializeEx", com.result());
  if (call.function == ExplorerCall::Function::openFolderAndSelectItem) {
    selectInFolder(call.path);
  } else {
    openFolder(call.path);
  }
}

}  // namespace detail

}  // namespace fennex::platform
