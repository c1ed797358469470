#pragma once

#include <filesystem>
#include <functional>
#include <string>

// Showing downloaded files in the user's file manager.
namespace fennex::platform {

enum class RevealKind {
  selectFile,  // open the file's folder with the file selected
  openFolder,  // open the folder itself
};

// Both return at once: the file manager is asked on a thread of its own, never waited for, and
// its failure is ignored (the download it follows has succeeded or failed on its own). Relative
// paths are taken from the current folder.
void revealFile(const std::filesystem::path& path);
void revealFolder(const std::filesystem::path& path);

// What revealFile and revealFolder do. Tests put a recorder here so that no file manager opens;
// an empty handler restores the file manager. Returns the handler it replaces.
using RevealHandler = std::function<void(RevealKind, const std::filesystem::path&)>;
RevealHandler replaceRevealHandler(RevealHandler handler);

// The file manager itself. Windows: Explorer through the shell's own calls (explorerCall), with no
// command line, which Explorer would split at blanks and commas. Linux:
// org.freedesktop.FileManager1 on the session bus (ShowItems or ShowFolders with one file://
// address), falling back to opening the folder with the desktop's default handler. Never through a
// command interpreter. Returns at once, like revealFile.
void showInFileManager(RevealKind kind, const std::filesystem::path& path);

#ifdef _WIN32
// How Explorer is asked to show a path: a file is selected in its folder by
// SHOpenFolderAndSelectItems on the shell item that the absolute path names; a folder is opened by
// ShellExecuteExW with the "open" verb. The path is the absolute one GetFullPathNameW gives against
// the current folder, otherwise untouched (network paths, blanks, commas and a closing backslash
// stay as they are).
struct ExplorerCall {
  enum class Function { openFolderAndSelectItem, shellExecuteOpen };
  Function function;
  std::wstring path;
  bool operator==(const ExplorerCall&) const = default;
};
ExplorerCall explorerCall(RevealKind kind, const std::filesystem::path& path);
#endif

}  // namespace fennex::platform
