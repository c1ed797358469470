#include "shell/webview2/dialogs.hpp"

#include <shobjidl.h>
#include <wrl/client.h>

#include <vector>

#include "base/unique_handle.hpp"
#include "base/wide_text.hpp"
#include "shell/webview2/runtime_system_error.hpp"

namespace fennex::shell::webview2 {

namespace {

using Answer = std::expected<std::string, std::string>;
using Microsoft::WRL::ComPtr;

using base::narrow;
using base::widen;

using CoTaskText = base::UniqueHandle<wchar_t, CoTaskMemFree>;

std::unexpected<std::string> failure(std::string_view what, HRESULT result) {
  return std::unexpected(std::string(what) + ": " + systemErrorText(static_cast<DWORD>(result)));
}

// What both dialogs share: their options, the title and the folder they open in. A default folder
// that does not exist (any more) is not an error: the dialog then opens where it would anyway.
HRESULT prepare(IFileDialog& dialog, FILEOPENDIALOGOPTIONS add, FILEOPENDIALOGOPTIONS remove,
                const std::string& title, const std::string& folder) {
  FILEOPENDIALOGOPTIONS options = 0;
  HRESULT result = dialog.GetOptions(&options);
  if (SUCCEEDED(result)) result = dialog.SetOptions((options & ~remove) | add);
  if (SUCCEEDED(result) && !title.empty()) result = dialog.SetTitle(widen(title).c_str());
  if (FAILED(result) || folder.empty()) return result;
  ComPtr<IShellItem> item;
  if (SUCCEEDED(SHCreateItemFromParsingName(widen(folder).c_str(), nullptr, IID_PPV_ARGS(&item)))) {
    (void)dialog.SetFolder(item.Get());
  }
  return S_OK;
}

// Runs the prepared dialog's modal loop and reads the chosen file system path.
Answer run(IFileDialog& dialog, HWND owner, std::string_view what) {
  HRESULT result = dialog.Show(owner);
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::string();
  if (FAILED(result)) return failure(what, result);
  ComPtr<IShellItem> item;
  result = dialog.GetResult(&item);
  if (FAILED(result)) return failure(what, result);
  wchar_t* raw = nullptr;
  result = item->GetDisplayName(SIGDN_FILESYSPATH, &raw);
  const CoTaskText path(raw);
  if (FAILED(result) || !path) return failure(what, FAILED(result) ? result : E_UNEXPECTED);
  return narrow(path.get());
}

}  // namespace

Answer showSaveDialog(HWND owner, const SaveDialogOptions& options) {
  constexpr std::string_view what = "the save dialog could not be shown";
  ComPtr<IFileSaveDialog> dialog;
  HRESULT result =
      CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (FAILED(result)) return failure(what, result);
  // The save dialog asks before overwriting by default; a caller that does not want it turns it
  // off.
  FILEOPENDIALOGOPTIONS add = FOS_FORCEFILESYSTEM;
  if (options.confirmOverwrite) add |= FOS_OVERWRITEPROMPT;
  result = prepare(*dialog.Get(), add, FOS_OVERWRITEPROMPT, options.title, options.defaultFolder);
  if (SUCCEEDED(result) && !options.defaultFileName.empty()) {
    result = dialog->SetFileName(widen(options.defaultFileName).c_str());
  }
  if (SUCCEEDED(result) && !options.filters.empty()) {
    // The specs point into these strings, which outlive the call that copies them.
    std::vector<std::wstring> texts;
    texts.reserve(options.filters.size() * 2);
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const auto& filter : options.filters) {
      texts.push_back(widen(filter.displayName));
      texts.push_back(widen(filter.pattern));
    }
    for (std::size_t i = 0; i < texts.size(); i += 2) {
      specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    }
    result = dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  }
  if (FAILED(result)) return failure(what, result);
  return run(*dialog.Get(), owner, what);
}

Answer showFolderDialog(HWND owner, const FolderDialogOptions& options) {
  constexpr std::string_view what = "the folder dialog could not be shown";
  ComPtr<IFileOpenDialog> dialog;
  HRESULT result =
      CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (FAILED(result)) return failure(what, result);
  result = prepare(*dialog.Get(), FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST, 0,
                   options.title, options.defaultFolder);
  if (FAILED(result)) return failure(what, result);
  return run(*dialog.Get(), owner, what);
}

}  // namespace fennex::shell::webview2
