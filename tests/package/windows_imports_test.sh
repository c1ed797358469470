#!/usr/bin/env bash
# fennex.exe must load on every system its manifest names (Windows 7 and later), so that its own
# runtime check can speak there: it may not import by name what only Windows 10 has. Functions
# newer than that are looked up at run time instead.
# Usage: windows_imports_test.sh FENNEX_EXE
set -euo pipefail
exe=${1:?usage: windows_imports_test.sh FENNEX_EXE}
imports=$(x86_64-w64-mingw32-objdump -p "$exe")
# The table must be there at all, or the check below would pass on nothing.
grep -q 'DLL Name: USER32.dll' <<<"$imports" || grep -qi 'DLL Name: user32.dll' <<<"$imports" ||
  { echo "FAIL: no user32 imports listed for $exe" >&2; exit 1; }
newer='GetDpiForWindow|GetDpiForSystem|GetSystemMetricsForDpi|AdjustWindowRectExForDpi|SystemParametersInfoForDpi|SetThreadDpiAwarenessContext|GetThreadDpiAwarenessContext|EnableNonClientDpiScaling'
if found=$(grep -E -o "\b($newer)\b" <<<"$imports" | sort -u) && [[ -n $found ]]; then
  echo "FAIL: $exe imports functions Windows 7 to 8.1 lack: $(tr '\n' ' ' <<<"$found")" >&2
  exit 1
fi
echo "windows imports: no function newer than Windows 8.1 is imported by name"
