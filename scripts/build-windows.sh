#!/usr/bin/env bash
# Cross-builds Fennex for Windows with MinGW-w64: installs what is missing, builds a static libcurl
# (Schannel) from Debian's curl source package once per source version and options, restores the
# WebView2 SDK with the .NET SDK (both kept in the user's cache folder), builds fennex.exe (beside it WebView2Loader.dll) and every test suite, then
# the installer and the zip (package/). The build folder is FENNEX_WINDOWS_BUILD, default
# build-windows/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FENNEX_WINDOWS_BUILD:-$root/build-windows}
"$root/scripts/setup.sh"

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# Debian's source packages: a deb-src twin of every deb entry of the machine's own archive.
if ! apt-get source --print-uris curl >/dev/null 2>&1; then
  echo "build-windows: adding deb-src entries for Debian's source packages" >&2
  for list in /etc/apt/sources.list.d/*.sources; do
    [[ -f $list ]] || continue
    grep -q '^Types:.*\bdeb\b' "$list" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$list" |
      "${sudo_cmd[@]}" tee "/etc/apt/sources.list.d/fennex-src-$(basename "$list")" >/dev/null
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/fennex-src.list >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update -qq
fi

# What a clean clone can reuse (libcurl, the WebView2 SDK) lives in the user's cache folder, keyed
# by what it is built or restored from.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/fennex
mkdir -p "$cache"

# libcurl for Windows, rebuilt only when Debian's curl source or the options change.
version=$(apt-get source --print-uris curl | sed -n 's/^.* curl_\(.*\)\.dsc .*/\1/p' | head -n1)
[[ -n $version ]] || { echo "build-windows: no curl source package found" >&2; exit 1; }
# file: stays in: the client refuses it by its own protocol list, which the tests check.
curl_options=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix
  --with-schannel --enable-static --disable-shared --without-zlib --without-brotli --without-zstd
  --without-nghttp2 --without-libidn2 --without-libpsl --without-librtmp --without-libssh2
  --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp
  --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb
  --disable-ftp --disable-manual)
curl_options+=(--prefix=@PREFIX@)
stamp="$version ${curl_options[*]}"
curl_root=$cache/windows-curl-$(sha256sum <<<"$stamp" | cut -c1-16)
curl_prefix=$curl_root/prefix
curl_options=("${curl_options[@]/@PREFIX@/$curl_prefix}")
# Another clone's build of the same libcurl finishes before this one looks.
exec {curl_lock}>"$curl_root.lock"
flock "$curl_lock"
if [[ $(cat "$curl_root/stamp" 2>/dev/null) != "$stamp" ]]; then
  echo "build-windows: building libcurl $version for Windows" >&2
  rm -rf "$curl_root"
  mkdir -p "$curl_root/download"
  (cd "$curl_root/download" && apt-get source -qq --download-only "curl=$version" >/dev/null 2>&1 &&
     dpkg-source -x --no-check ./*.dsc "$curl_root/src" >/dev/null)
  (cd "$curl_root/src" && ./configure "${curl_options[@]}" >"$curl_root/configure.log" 2>&1 &&
     make -j"$(nproc)" -C lib >"$curl_root/make.log" 2>&1 &&
     make -C lib install >>"$curl_root/make.log" 2>&1 &&
     make -C include install >>"$curl_root/make.log" 2>&1) ||
    { echo "build-windows: libcurl failed; see $curl_root/*.log" >&2; exit 1; }
  rm -rf "$curl_root/src" "$curl_root/download"
  echo "$stamp" >"$curl_root/stamp"
fi
exec {curl_lock}>&-

# SQLite for Windows: the amalgamation (sqlite3.c) made from Debian's sqlite3 source package with
# its own Makefile (which needs tclsh), compiled with MinGW into a static library, rebuilt only
# when the source version or the options change.
sqlite_version=$(apt-get source --print-uris sqlite3 | sed -n 's/^.* sqlite3_\(.*\)\.dsc .*/\1/p' | head -n1)
[[ -n $sqlite_version ]] || { echo "build-windows: no sqlite3 source package found" >&2; exit 1; }
# Thread-safe (the record serialises its own calls, the library guards the rest), no extension
# loading, and the WAL journal's own safe synchronous level.
sqlite_options=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1
  -DSQLITE_DQS=0)
sqlite_stamp="$sqlite_version ${sqlite_options[*]}"
sqlite_root=$cache/windows-sqlite-$(sha256sum <<<"$sqlite_stamp" | cut -c1-16)
exec {sqlite_lock}>"$sqlite_root.lock"
flock "$sqlite_lock"
if [[ $(cat "$sqlite_root/stamp" 2>/dev/null) != "$sqlite_stamp" ]]; then
  echo "build-windows: building SQLite $sqlite_version for Windows" >&2
  rm -rf "$sqlite_root"
  mkdir -p "$sqlite_root/download" "$sqlite_root/prefix/include" "$sqlite_root/prefix/lib"
  (cd "$sqlite_root/download" && apt-get source -qq --download-only "sqlite3=$sqlite_version" >/dev/null 2>&1 &&
     dpkg-source -x --no-check ./*.dsc "$sqlite_root/src" >/dev/null)
  # The amalgamation is the same C for every system, so it is made by the native tools.
  (cd "$sqlite_root/src" && ./configure >"$sqlite_root/configure.log" 2>&1 &&
     make sqlite3.c >"$sqlite_root/make.log" 2>&1 &&
     x86_64-w64-mingw32-gcc-posix "${sqlite_options[@]}" -c sqlite3.c -o sqlite3.o >>"$sqlite_root/make.log" 2>&1 &&
     x86_64-w64-mingw32-ar rcs "$sqlite_root/prefix/lib/libsqlite3.a" sqlite3.o &&
     cp sqlite3.h "$sqlite_root/prefix/include/") ||
    { echo "build-windows: SQLite failed; see $sqlite_root/*.log" >&2; exit 1; }
  rm -rf "$sqlite_root/src" "$sqlite_root/download"
  echo "$sqlite_stamp" >"$sqlite_root/stamp"
fi
exec {sqlite_lock}>&-

# The header-only libraries, and nothing else of the system's include folder.
headers=$build/headers
mkdir -p "$headers"
ln -sfn /usr/include/boost "$headers/boost"
ln -sfn /usr/include/nlohmann "$headers/nlohmann"

# The WebView2 SDK, the one NuGet package: restored by the .NET SDK at the version the project
# file pins, into the cache folder.
if ! command -v dotnet >/dev/null; then
  echo "build-windows: the .NET SDK (dotnet) is missing; it restores the WebView2 SDK from NuGet and is not in Debian's archive: install it from Microsoft" >&2
  exit 1
fi
sdk_version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' \
  "$root/cmake/WebView2Sdk.csproj")
webview2=$cache/nuget/microsoft.web.webview2/$sdk_version/build/native
if [[ ! -f $webview2/include/WebView2.h || ! -f $webview2/x64/WebView2Loader.dll ]]; then
  echo "build-windows: restoring the WebView2 SDK $sdk_version" >&2
  mkdir -p "$build/webview2-sdk"
  cp "$root/cmake/WebView2Sdk.csproj" "$build/webview2-sdk/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$build/webview2-sdk/WebView2Sdk.csproj" \
    --packages "$cache/nuget" >"$build/webview2-sdk/restore.log" 2>&1 ||
    { echo "build-windows: restoring the WebView2 SDK failed: $(grep -m1 -i error "$build/webview2-sdk/restore.log")" >&2; exit 1; }
fi
# WebView2.h includes "EventToken.h"; MinGW ships it in lower case.
mkdir -p "$headers/webview2"
ln -sfn /usr/x86_64-w64-mingw32/include/eventtoken.h "$headers/webview2/EventToken.h"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DFENNEX_TESTS=ON -DFENNEX_WINDOWS_CURL="$curl_prefix" \
  -DFENNEX_WINDOWS_SQLITE="$sqlite_root/prefix" \
  -DFENNEX_WINDOWS_HEADERS="$headers" -DFENNEX_WINDOWS_WEBVIEW2="$webview2" >/dev/null
ninja -C "$build" -j"$(nproc)"
# The installer and the zip.
"$root/scripts/package-windows.sh" "$build"
