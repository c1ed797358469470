#pragma once

#include <windows.h>

#include <shellapi.h>  // after windows.h, which it builds on

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/wide_text.hpp"

// A test program that doubles as a stand-in for the WebView2 bootstrapper: a copy of it served
// as the installer and started as "<exe> /silent /install" while kInstallerMarkerVariable names a
// file writes its command line into that file and ends with the status kInstallerStatusVariable
// gives (0 without it). Anything that runs a copy leaves that trace.
namespace fennex::test {

inline constexpr const char* kInstallerMarkerVariable = "FENNEX_TEST_INSTALLER_MARKER";
inline constexpr const char* kInstallerStatusVariable = "FENNEX_TEST_INSTALLER_STATUS";

// Call once before main (from a namespace-scope initialiser): returns false in a normal run and
// never returns when started as the stand-in.
inline bool runAsInstallerStandIn() {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&LocalFree)> args(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  const wchar_t* marker = _wgetenv(L"FENNEX_TEST_INSTALLER_MARKER");
  if (args == nullptr || count != 3 || std::wstring(args.get()[1]) != L"/silent" ||
      std::wstring(args.get()[2]) != L"/install" || marker == nullptr || *marker == L'\0') {
    return false;
  }
  std::ofstream(std::filesystem::path(marker)) << base::narrow(GetCommandLineW());
  const wchar_t* status = _wgetenv(L"FENNEX_TEST_INSTALLER_STATUS");
  std::_Exit(status != nullptr ? _wtoi(status) : 0);
}

}  // namespace fennex::test
