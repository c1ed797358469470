#pragma once

#include <windows.h>

#include <shlobj.h>  // after windows.h, which it builds on

#include <expected>
#include <string>

#include "base/unique_handle.hpp"

// What Explorer's calls need on the thread that makes them: COM, and the item ID list that names a
// file.
namespace fennex::platform::win32 {

// COM in a single-threaded apartment for the calling thread, without OLE 1 DDE (as ShellExecuteEx
// asks of its callers), left again when this ends.
class ComApartment {
 public:
  ComApartment() noexcept
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    // Every successful call, S_FALSE (already started here) included, is balanced.
    if (SUCCEEDED(result_)) CoUninitialize();
  }

  HRESULT result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

// An absolute item ID list from the shell.
using ItemIdList = base::UniqueHandle<ITEMIDLIST, ILFree>;

// The shell item that an absolute path names, as SHParseDisplayName reads it (the item must
// exist); its error otherwise. Wants COM on the calling thread.
inline std::expected<ItemIdList, HRESULT> shellItem(const std::wstring& absolutePath) {
  PIDLIST_ABSOLUTE raw = nullptr;
  const HRESULT parsed = SHParseDisplayName(absolutePath.c_str(), nullptr, &raw, 0, nullptr);
  ItemIdList item(raw);
  if (FAILED(parsed)) return std::unexpected(parsed);
  if (!item) return std::unexpected(E_FAIL);
  return item;
}

}  // namespace fennex::platform::win32
