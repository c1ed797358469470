#!/usr/bin/env bash
# Cross-builds Fennex for Windows with MinGW-w64: installs what is missing, builds a static libcurl
# (Schannel) and libwebp's decoder from Debian's source packages once per source version and
# options, restores the WebView2 SDK with the .NET SDK (all kept in the user's cache folder), builds
# fennex.exe (beside it WebView2Loader.dll) and every test suite, then the installer and the zip
# (package/). The build folder is FENNEX_WINDOWS_BUILD, default build-windows/.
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

# A static library for Windows from Debian's source package (Debian's patches included), rebuilt
# only when the source version or the options change; another clone's build of the same finishes
# before this one looks. Usage: build_from_source PACKAGE STEP OPTION... runs ./configure with the
# options (and --prefix) in the unpacked source, then the function STEP, which builds and installs
# into $built_prefix. Sets built_prefix.
build_from_source() {
  local package=$1 step=$2
  shift 2
  local version
  version=$(apt-get source --print-uris "$package" |
    sed -n "s/^.* ${package}_\(.*\)\.dsc .*/\1/p" | head -n1)
  [[ -n $version ]] || { echo "build-windows: no $package source package found" >&2; exit 1; }
  local options=("$@" --prefix=@PREFIX@)
  local stamp="$version ${options[*]}"
  local root
  root=$cache/windows-$package-$(sha256sum <<<"$stamp" | cut -c1-16)
  built_prefix=$root/prefix
  options=("${options[@]/@PREFIX@/$built_prefix}")
  local lock
  exec {lock}>"$root.lock"
  flock "$lock"
  if [[ $(cat "$root/stamp" 2>/dev/null) != "$stamp" ]]; then
    echo "build-windows: building $package $version for Windows" >&2
    rm -rf "$root"
    mkdir -p "$root/download"
    (cd "$root/download" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1 &&
       dpkg-source -x --no-check ./*.dsc "$root/src" >/dev/null)
    (cd "$root/src" && ./configure "${options[@]}" >"$root/configure.log" 2>&1 &&
       "$step" >"$root/make.log" 2>&1) ||
      { echo "build-windows: $package failed; see $root/*.log" >&2; exit 1; }
    rm -rf "$root/src" "$root/download"
    echo "$stamp" >"$root/stamp"
  fi
  exec {lock}>&-
}

# libcurl.
# file: stays in: the client refuses it by its own protocol list, which the tests check.
curl_options=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix
  --with-schannel --enable-static --disable-shared --without-zlib --without-brotli --without-zstd
  --without-nghttp2 --without-libidn2 --without-libpsl --without-librtmp --without-libssh2
  --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp
  --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb
  --disable-ftp --disable-manual)
curl_build() {
  make -j"$(nproc)" -C lib && make -C lib install && make -C include install
}
build_from_source curl curl_build "${curl_options[@]}"
curl_prefix=$built_prefix

# libwebp, for the WebP pictures that WIC cannot read where no WebP codec is installed (Wine has
# none): its decoding library alone, without threads (the simple decode calls use none).
webp_options=(--host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix
  --enable-static --disable-shared --enable-libwebpdecoder --disable-libwebpmux
  --disable-libwebpdemux --disable-png --disable-jpeg --disable-tiff --disable-gif --disable-wic
  --disable-gl --disable-sdl --disable-threading)
webp_build() {
  make -j"$(nproc)" -C src/dec libwebpdecode.la &&
    make -j"$(nproc)" -C src/dsp libwebpdspdecode.la &&
    make -j"$(nproc)" -C src/utils libwebputilsdecode.la &&
    make -C src libwebpdecoder.la &&
    install -D -m 644 src/.libs/libwebpdecoder.a "$built_prefix/lib/libwebpdecoder.a" &&
    install -D -m 644 -t "$built_prefix/include/webp" src/webp/decode.h src/webp/types.h &&
    install -D -m 644 -t "$built_prefix/share/licenses/libwebp" COPYING PATENTS
}
build_from_source libwebp webp_build "${webp_options[@]}"
webp_prefix=$built_prefix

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
  -DFENNEX_WINDOWS_WEBP="$webp_prefix" -DFENNEX_WINDOWS_SQLITE="$sqlite_root/prefix" \
  -DFENNEX_WINDOWS_HEADERS="$headers" -DFENNEX_WINDOWS_WEBVIEW2="$webview2" >/dev/null
ninja -C "$build" -j"$(nproc)"
# The installer and the zip.
"$root/scripts/package-windows.sh" "$build"
