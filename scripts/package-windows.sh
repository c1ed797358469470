#!/usr/bin/env bash
# Makes the Windows downloads from a Windows build folder: <build>/package/fennex-<version>-setup.exe
# (NSIS, per-user install) and <build>/package/fennex-<version>-windows-x64.zip (the same files under
# Fennex/). Takes fennex.exe and WebView2Loader.dll from the build folder's root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -eq 1 ]] || { echo "usage: $0 <windows-build-folder>" >&2; exit 2; }
build=$(cd "$1" && pwd)

command -v makensis >/dev/null 2>&1 ||
  { echo "package-windows: makensis not found; install Debian's nsis (scripts/setup.sh does)" >&2; exit 1; }
command -v zip >/dev/null 2>&1 ||
  { echo "package-windows: zip not found; install Debian's zip (scripts/setup.sh does)" >&2; exit 1; }

files=(fennex.exe WebView2Loader.dll)
for f in "${files[@]}"; do
  [[ -f $build/$f ]] || { echo "package-windows: $build/$f is missing; build it first" >&2; exit 1; }
done

version=$(sed -n 's/^project(Fennex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  { echo "package-windows: no x.y.z version in the project() line of CMakeLists.txt" >&2; exit 1; }

out=$build/package
mkdir -p "$out"
setup=$out/fennex-$version-setup.exe
archive=$out/fennex-$version-windows-x64.zip

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

makensis -V2 -WX -INPUTCHARSET UTF8 "-DVERSION=$version" "-DINPUT_DIR=$build" "-DOUTPUT_FILE=$scratch/${setup##*/}" \
  "-DICON_FILE=$root/resources/windows/fennex.ico" "$root/packaging/windows/fennex.nsi" >"$scratch/makensis.log" 2>&1 ||
  { cat "$scratch/makensis.log" >&2; echo "package-windows: makensis failed" >&2; exit 1; }

# Built in the scratch folder: zip adds to an existing archive instead of replacing it.
mkdir "$scratch/Fennex"
for f in "${files[@]}"; do cp "$build/$f" "$scratch/Fennex/"; done
(cd "$scratch" && zip -q -X -r "${archive##*/}" Fennex)

mv -f "$scratch/${setup##*/}" "$setup"
mv -f "$scratch/${archive##*/}" "$archive"
echo "package-windows: $setup"
echo "package-windows: $archive"
