#!/usr/bin/env bash
# The Windows downloads of a build folder, checked under Wine: the zip holds exactly the built
# files; the setup exe refuses Windows 7, installs silently for the user (files, Start-menu
# shortcut, Apps & features entry), the installed fennex.exe runs its WebView2 runtime check;
# while it runs, neither the installer nor the uninstaller changes anything; once it has ended, a
# new install works again, and the silent uninstall removes what the installer added and nothing
# of the user's data.
#
# Run by ctest from scripts/test-windows.sh, which provides DISPLAY (Xvfb). The install goes into a
# private Wine prefix and HOME under a temporary folder, so nothing leaks into the shared test
# prefix or the host's menus.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 <windows-build-folder>" >&2; exit 2; }
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
die() { echo "FAIL: $*" >&2; exit 1; }
# Polls a command until it succeeds or the deadline (seconds) passes.
within() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do ((SECONDS < end)) || return 1; sleep 0.2; done
}

[[ -n ${DISPLAY:-} ]] || die "DISPLAY is not set; run through scripts/test-windows.sh"
version=$(sed -n 's/^project(Fennex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
setup=$build/package/fennex-$version-setup.exe
archive=$build/package/fennex-$version-windows-x64.zip
built=(fennex.exe WebView2Loader.dll)
for f in "${built[@]}"; do [[ -f $build/$f ]] || die "$build/$f is missing"; done
for f in "$setup" "$archive"; do
  [[ -f $f ]] || die "$f is missing; scripts/package-windows.sh $build makes it"
done

# --- The zip: exactly the built files under Fennex/, and the current ones.
listing=$(unzip -Z1 "$archive" | sort | tr '\n' ' ')
[[ $listing == "Fennex/ Fennex/WebView2Loader.dll Fennex/fennex.exe " ]] ||
  fail "zip lists: $listing"
for f in "${built[@]}"; do
  unzip -p "$archive" "Fennex/$f" | cmp -s - "$build/$f" || fail "zip's Fennex/$f differs from $build/$f"
done

# --- A private Wine prefix and home.
scratch=$(mktemp -d)
app_pid=
setup_pid=
cleanup() {
  [[ -z $app_pid ]] || kill "$app_pid" 2>/dev/null || true
  [[ -z $setup_pid ]] || kill "$setup_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export WINEPREFIX=$scratch/prefix HOME=$scratch/home WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko prompts; no host menu entries for the shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME"
"$wine" wineboot --init >/dev/null 2>&1 || die "wineboot --init failed"
"$wineserver" -w
"$wineserver" -p
win_path() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_app_data=$(win_path LOCALAPPDATA)
app_data_unix=$(unix_path "$(win_path APPDATA)")
install_win=$local_app_data'\Programs\Fennex'
install=$(unix_path "$install_win")
shortcut="$app_data_unix/Microsoft/Windows/Start Menu/Programs/Fennex.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Fennex'
[[ -n $local_app_data && -d $app_data_unix ]] || die "no user folders in the private prefix"

# --- Windows 7 is refused, and nothing is installed.
"$wine" winecfg -v win7 >/dev/null 2>&1
if "$wine" "$setup" /S >/dev/null 2>&1; then fail "the installer accepted Windows 7"; fi
[[ ! -e $install ]] || fail "the refused install left $install"
"$wine" winecfg -v win10 >/dev/null 2>&1

# The user's data from an earlier version, which the uninstall must keep.
mkdir -p "$app_data_unix/Fennex"
printf '[{"link":"https://v.douyin.com/fennex-video/"}]\n' >"$app_data_unix/Fennex/history.json"
cp "$app_data_unix/Fennex/history.json" "$scratch/history.json"

# --- Silent install.
"$wine" "$setup" /S >/dev/null 2>&1 || die "silent install failed"
installed=$(cd "$install" 2>/dev/null && ls | sort | tr '\n' ' ') || true
[[ $installed == "WebView2Loader.dll fennex.exe uninstall.exe " ]] || fail "installed files: '$installed' in $install"
for f in "${built[@]}"; do cmp -s "$install/$f" "$build/$f" || fail "installed $f differs from $build/$f"; done
[[ -f $shortcut ]] || fail "no Start-menu shortcut at $shortcut"
strings "$shortcut" 2>/dev/null | grep -qF "$install_win\\fennex.exe" ||
  fail "the shortcut does not point at $install_win\\fennex.exe"

declare -A values=()
while IFS= read -r line; do
  [[ $line =~ ^\ {4}([A-Za-z]+)\ {4}REG_[A-Z_]+\ {4}(.*)$ ]] && values[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
done < <("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
declare -A expected=(
  [DisplayName]=Fennex
  [DisplayVersion]=$version
  [Publisher]="Fennex developers"
  [DisplayIcon]="$install_win\\fennex.exe,0"
  [InstallLocation]=$install_win
  [UninstallString]="\"$install_win\\uninstall.exe\""
  [QuietUninstallString]="\"$install_win\\uninstall.exe\" /S"
  [NoModify]=0x1
  [NoRepair]=0x1
)
for name in "${!expected[@]}"; do
  [[ ${values[$name]-<missing>} == "${expected[$name]}" ]] ||
    fail "uninstall key: $name is '${values[$name]-<missing>}', expected '${expected[$name]}'"
done
# Apps & features reads KiB: the installed files' size (uninstaller included), give or take rounding.
installed_kib=$(($(cat "$install"/* | wc -c) / 1024))
size=$((${values[EstimatedSize]:-0}))
((size >= installed_kib - 4 && size <= installed_kib + 4)) ||
  fail "EstimatedSize is $size KiB, the installed files are $installed_kib KiB"

# --- The installed program's runtime check: Wine has no WebView2 runtime.
box_of_app() {
  box=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Missing Requirements$' 2>/dev/null | head -n1)
  [[ -n $box ]] || { kill -0 "$app_pid" 2>/dev/null || return 0; return 1; }
}
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }

# --- While Fennex runs (its runtime box is up, and it holds its single-instance mutex from the
# start), the installer and the uninstaller refuse before changing anything: a silent run ends with
# error level 2, the installer's "Fennex is running" box answered with Cancel with 1.
other_win='C:\FennexElsewhere'
other=$(unix_path "$other_win")
key_now() { "$wine" reg query "$key" 2>/dev/null | tr -d '\r'; }
box_of_setup() {
  box=$(xdotool search --all --onlyvisible --pid "$setup_pid" --name '^Fennex Setup$' 2>/dev/null | head -n1)
  [[ -n $box ]] || { kill -0 "$setup_pid" 2>/dev/null || return 0; return 1; }
}
setup_gone() { ! kill -0 "$setup_pid" 2>/dev/null; }
refused_while_running() {
  local key_before status
  key_before=$(key_now)
  [[ -n $key_before ]] || { fail "no uninstall key to compare against"; return; }

  # Elsewhere, so that anything it did would show.
  status=0
  "$wine" "$setup" /S "/D=$other_win" >/dev/null 2>&1 || status=$?
  ((status == 2)) || fail "a silent install while Fennex runs ended with $status, expected 2"
  [[ ! -e $other ]] || fail "the install refused while Fennex runs created $other"
  [[ $(key_now) == "$key_before" ]] || fail "the install refused while Fennex runs changed the key"

  "$wine" "$setup" "/D=$other_win" >/dev/null 2>&1 &
  setup_pid=$!
  box=
  if ! within 60 box_of_setup || [[ -z $box ]]; then
    fail "no 'Fennex is running' box from the installer while Fennex runs"
  else
    xdotool key --window "$box" Escape 2>/dev/null
    if within 30 setup_gone; then
      status=0
      wait "$setup_pid" || status=$?
      setup_pid=
      ((status == 1)) || fail "the installer ended with $status after its box was cancelled, expected 1"
    else
      fail "the installer still runs 30 s after its box was cancelled"
    fi
  fi
  [[ ! -e $other ]] || fail "the cancelled install created $other"

  # The uninstaller copies itself to the temp folder and returns at once, so its error level is
  # seen only by running a copy in place of the install folder (_?=), as NSIS describes.
  cp "$install/uninstall.exe" "$scratch/uninstall.exe"
  status=0
  "$wine" "$scratch/uninstall.exe" /S "_?=$install_win" >/dev/null 2>&1 || status=$?
  ((status == 2)) || fail "a silent uninstall while Fennex runs ended with $status, expected 2"
  for f in fennex.exe WebView2Loader.dll uninstall.exe; do
    [[ -f $install/$f ]] || fail "the uninstall refused while Fennex runs removed $f"
  done
  [[ -f $shortcut ]] || fail "the uninstall refused while Fennex runs removed the shortcut"
  [[ $(key_now) == "$key_before" ]] || fail "the uninstall refused while Fennex runs changed the key"
}

if [[ -f $install/fennex.exe ]]; then
  "$wine" "$install_win\\fennex.exe" >"$scratch/app.out" 2>"$scratch/app.err" &
  app_pid=$!
  box=
  if ! within 60 box_of_app || [[ -z $box ]]; then
    fail "no 'Missing Requirements' box from fennex.exe; its error output: $(head -c 2000 "$scratch/app.err")"
  else
    app_box=$box
    refused_while_running
    # Escape answers the box with Cancel.
    xdotool key --window "$app_box" Escape 2>/dev/null
    if within 30 app_gone; then
      status=0
      wait "$app_pid" || status=$?
      app_pid=
      ((status == 0)) || fail "fennex.exe exited with $status after Cancel"
      grep -qF "Error: WebView2 runtime not installed" "$scratch/app.err" ||
        fail "fennex.exe's error output lacks the runtime message: $(head -c 2000 "$scratch/app.err")"
      # Fennex has ended: installing over the installed files works again.
      "$wine" "$setup" /S >/dev/null 2>&1 || fail "a silent install after Fennex ended failed"
      for f in "${built[@]}"; do
        cmp -s "$install/$f" "$build/$f" || fail "after the new install, $f differs from $build/$f"
      done
    else
      fail "fennex.exe still runs 30 s after the box was cancelled"
    fi
  fi
fi

# Web view data where the shell keeps it (%APPDATA%\fennex.exe) and where WebView2 would by
# default (beside the program): the uninstall keeps both, like anything else it did not install.
web_view_data=("$app_data_unix/fennex.exe/EBWebView/Local State" "$install/fennex.exe.WebView2/EBWebView/Local State")
for f in "${web_view_data[@]}"; do mkdir -p "${f%/*}" && echo state >"$f"; done

# --- Silent uninstall through the key's own command. The uninstaller copies itself to the temp
# folder and returns at once, so wait for its work to show.
quiet=${values[QuietUninstallString]-}
[[ $quiet =~ ^\"([^\"]+)\"\ /S$ ]] || die "no usable QuietUninstallString: '$quiet'"
"$wine" "${BASH_REMATCH[1]}" /S >/dev/null 2>&1 || fail "the uninstaller failed to start"
key_gone() { ! "$wine" reg query "$key" >/dev/null 2>&1; }
uninstalled() { [[ ! -e $install/fennex.exe && ! -e $install/uninstall.exe && ! -e $shortcut ]] && key_gone; }
within 60 uninstalled || true
for f in fennex.exe WebView2Loader.dll uninstall.exe; do [[ ! -e $install/$f ]] || fail "uninstall left $f"; done
[[ ! -e $shortcut ]] || fail "uninstall left the Start-menu shortcut"
key_gone || fail "uninstall left the key $key"
cmp -s "$app_data_unix/Fennex/history.json" "$scratch/history.json" || fail "uninstall changed or removed history.json"
for f in "${web_view_data[@]}"; do [[ -f $f ]] || fail "uninstall removed the web view's data: $f"; done

((failures == 0)) || exit 1
echo "windows installer: all checks passed"
