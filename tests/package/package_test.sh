#!/usr/bin/env bash
# Makes the Debian package as a newcomer would and proves it: configures a package build (release,
# no tests, a placeholder https service address), builds it, runs cpack, checks the package's
# control fields and contents, unpacks it into a throw-away root, validates the .desktop entry,
# then starts the installed program under Xvfb and openbox, sees its window, closes it, and checks
# that the environment cannot redirect a package build to another service.
# Usage: package_test.sh SOURCE_FOLDER. Writes the package and a screenshot of the installed
# program's window to $FENNEX_TEST_OUTPUT (default: test-output/ in the source folder). Exits
# non-zero when a check fails. FENNEX_PACKAGE_DEB=FILE checks that package instead of building one.
set -uo pipefail

source_dir=$(cd "${1:?usage: package_test.sh SOURCE_FOLDER}" && pwd)
output=${FENNEX_TEST_OUTPUT:-$source_dir/test-output}
placeholder=https://parser.invalid
jobs=2
work=$(mktemp -d "${TMPDIR:-/tmp}/fennex-package.XXXXXX")
# The build folder sits inside the source folder, where the compiler cache sees the same relative
# paths in every clone; it starts empty, as a newcomer's.
build=$source_dir/build-package
rm -rf "$build"
root=$work/root
started=$SECONDS
# What an installation holds, relative to its prefix (/usr in the package).
install_files='bin/fennex
share/applications/fennex.desktop
share/icons/hicolor/256x256/apps/fennex.png
share/icons/hicolor/scalable/apps/fennex.svg'

pids=()
# The program runs under dbus-run-session, which does not pass signals on: it is ended by its own id.
program_pid() { [[ -n ${app:-} ]] && ps --ppid "$app" -o pid=,comm= | awk '$2 == "fennex" {print $1}'; }
cleanup() {
  local i
  kill $(program_pid) 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null; done
  rm -rf "$work" "$build"
}
trap cleanup EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*" >&2
}
# check DESCRIPTION COMMAND...: one check, counted.
check() {
  local description=$1
  shift
  if "$@"; then pass; else fail "$description"; fi
}
finish() {
  echo "package: took $((SECONDS - started)) s" >&2
  echo "package: $passed passed, $failed failed"
  ((failed == 0))
  exit
}
# show_log FILE: the end of a log, for a step that failed.
show_log() { tail -n 40 "$1" | sed 's/^/  | /' >&2; }
step() { echo "package: $* ($((SECONDS - started)) s)" >&2; }

# A package build refuses a service address that is not an https origin.
check_refusal() {
  cmake -S "$source_dir" -B "$work/refused" -G Ninja -DFENNEX_TESTS=OFF -DFENNEX_DEVELOPER_BUILD=OFF \
    -DFENNEX_SERVICE_URL=http://127.0.0.1:18321 >"$work/refused.log" 2>&1
  local status=$?
  check "a package build with an http service address is refused at configure time" \
    test "$status" -ne 0
  check "the refusal names the https requirement" grep -q "https origin" "$work/refused.log"
}

# Configures, builds and packages one release tree; sets deb. Ends the test when a step fails.
make_package() {
  step "configuring a package build for $placeholder"
  # cpack would otherwise build every target first; the program is all the package holds.
  if ! cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENNEX_TESTS=OFF \
    -DFENNEX_DEVELOPER_BUILD=OFF -DFENNEX_SERVICE_URL=$placeholder \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$work/configure.log" 2>&1; then
    fail "configuring the package build"
    show_log "$work/configure.log"
    finish
  fi
  pass
  step "building fennex"
  if ! cmake --build "$build" --target fennex -j "$jobs" >"$work/build.log" 2>&1; then
    fail "building fennex"
    show_log "$work/build.log"
    finish
  fi
  pass
  # The same rules serve a plain `cmake --install`.
  cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1
  local installed
  installed=$(cd "$work/prefix" 2>/dev/null && find . -type f | sed 's|^\./||' | sort)
  check "cmake --install puts the program, the .desktop entry and the icons under the prefix (got: $(tr '\n' ' ' <<<"$installed"))" \
    test "$installed" = "$install_files"
  step "running cpack"
  (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1
  deb=$(find "$build" -maxdepth 1 -name 'fennex_*.deb' | head -n1)
  if [[ -z $deb ]]; then
    fail "cpack made no fennex_*.deb"
    show_log "$work/cpack.log"
    finish
  fi
  pass
  mkdir -p "$output"
  cp "$deb" "$output/"
  step "made $(basename "$deb"), copied to $output"
}

if [[ -n ${FENNEX_PACKAGE_DEB:-} ]]; then
  # A package made elsewhere (a release job): check it as it is, without building one.
  deb=$(realpath "$FENNEX_PACKAGE_DEB")
  mkdir -p "$output"
  step "checking $deb"
else
  check_refusal
  make_package
fi

# --- control fields ----------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
# names FIELD_VALUE: the package names of a relation field, one a line (versions and
# alternatives' bars dropped).
names() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*)//; s/:.*//; s/[[:space:]]//g' | grep -v '^$'; }
lists() { names "$2" | grep -qxF -- "$1"; }
arch=$(dpkg --print-architecture)
while IFS='|' read -r name expected; do
  check "control field $name is '$expected' (got '$(field "$name")')" test "$(field "$name")" = "$expected"
done <<EOF
Package|fennex
Version|1.0.0
Architecture|$arch
Section|net
EOF
check "control field Maintainer is set" test -n "$(field Maintainer)"
check "control field Description is set" test -n "$(field Description)"
check "no package is named twice in Depends" test -z "$(names "$(field Depends)" | sort | uniq -d)"
depends=$(field Depends)
for package in libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libcurl4 libssl3 libsqlite3-0 \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav webp-pixbuf-loader; do
  check "Depends names $package (Depends: $depends)" lists "$package" "$depends"
done
check "Recommends names fonts-noto-cjk" lists fonts-noto-cjk "$(field Recommends)"

# satisfied CLAUSE: one alternative of a Depends clause is installed here, at a fitting version.
# Proves every name real and every version bound reachable on this Debian.
satisfied() {
  local alternative name relation version installed
  while read -r alternative; do
    name=$(sed 's/[[:space:]]*(.*//; s/[[:space:]]//g' <<<"$alternative")
    relation=$(sed -n 's/.*(\([<>=]*\)[[:space:]]*\(.*\))/\1 \2/p' <<<"$alternative")
    installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' "$name" 2>/dev/null |
      awk '$1 == "ii" {print $2; exit}')
    [[ -n $installed ]] || continue
    [[ -z $relation ]] && return 0
    version=${relation#* }
    dpkg --compare-versions "$installed" "${relation%% *}" "$version" && return 0
  done < <(tr '|' '\n' <<<"$1")
  return 1
}
while read -r clause; do
  [[ -n $clause ]] && check "dependency '$clause' is satisfiable on this system" satisfied "$clause"
done < <(tr ',' '\n' <<<"$depends")

# --- contents ----------------------------------------------------------------------------------
files=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $NF}' | sed 's|^\./usr/||' | sort)
check "package holds under /usr the program, the .desktop entry and the icons, and nothing else (got: $(tr '\n' ' ' <<<"$files"))" \
  test "$files" = "$install_files"

# --- installed into a throw-away root ----------------------------------------------------------
dpkg -x "$deb" "$root"
program=$root/usr/bin/fennex
desktop=$root/usr/share/applications/fennex.desktop
check "installed program is executable" test -x "$program"
desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1
validated=$?
check "desktop-file-validate accepts the .desktop entry: $(grep -v hint: "$work/desktop.log")" \
  test "$validated" -eq 0
entry() { sed -n "s/^$1=//p" "$desktop" 2>/dev/null | head -n1; }
while IFS='|' read -r key pattern; do
  check "desktop entry $key matches '$pattern' (got '$(entry "$key")')" grep -qP -- "$pattern" <<<"$(entry "$key")"
done <<'EOF'
Type|^Application$
Name|^Fennex$
Comment|[A-Za-z]
Comment\[zh_CN\]|[^\x00-\x7f]
Exec|^fennex$
Icon|^fennex$
Categories|(^|;)Network;.*Utility;
EOF
executable_file() { [[ -f $1 && -x $1 ]]; }
check "the entry's Exec names the installed program" executable_file "$root/usr/bin/$(entry Exec)"
icon=$root/usr/share/icons/hicolor/256x256/apps/$(entry Icon).png
check "the entry's Icon is installed as a 256 x 256 PNG" \
  test "$(identify -format '%m %wx%h' "$icon" 2>/dev/null)" = "PNG 256x256"
check "the installed icon is resources/fennex.png" cmp -s "$icon" "$source_dir/resources/fennex.png"

# --- the service address is fixed in the binary ------------------------------------------------
check "the program carries the configured service address" grep -qF "$placeholder" <(strings "$program")
# A package build compiles out the environment overrides, so their names are not in the binary.
for variable in FENNEX_SERVICE_URL FENNEX_AUTOMATION; do
  check "the program does not read $variable" bash -c '! strings "$1" | grep -qF "$2"' _ "$program" "$variable"
done

# --- the installed program runs ----------------------------------------------------------------
step "starting the installed program under Xvfb"
for tool in Xvfb openbox xdotool xprop nginx curl dbus-run-session import; do
  command -v "$tool" >/dev/null || {
    fail "$tool not found (scripts/setup.sh installs it)"
    finish
  }
done
# A private home, runtime and data folder: no trace in the user's, no clash with a running Fennex.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime APPDATA=$work/appdata
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
mkdir -p "$HOME" "$APPDATA" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
if [[ ! -s $work/display ]]; then
  fail "Xvfb did not start"
  show_log "$work/xvfb.log"
  finish
fi
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done

# A listener at the address the environment names: a package build must never ask it anything.
nginx_dir=$work/nginx
mkdir -p "$nginx_dir"
port=0
for candidate in $(shuf -i 20000-60000 -n 20); do
  (: <"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && continue
  cat >"$nginx_dir/nginx.conf" <<EOF
daemon off;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
events {}
http {
  access_log $nginx_dir/access.log;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  server { listen 127.0.0.1:$candidate; location / { return 200 "ready"; } }
}
EOF
  nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" -e "$nginx_dir/error.log" 2>>"$nginx_dir/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$candidate/probe" >/dev/null && break; sleep 0.1; done
  if kill -0 "$nginx_pid" 2>/dev/null && [[ -s $nginx_dir/access.log ]]; then
    pids+=("$nginx_pid")
    port=$candidate
    break
  fi
  kill "$nginx_pid" 2>/dev/null
  wait "$nginx_pid" 2>/dev/null
done
if ((port == 0)); then
  fail "could not start the listener standing in for another service"
  show_log "$nginx_dir/error.log"
  finish
fi
requests_before=$(wc -l <"$nginx_dir/access.log")

# dbus-run-session: a session bus of its own, ended with the program.
FENNEX_SERVICE_URL=http://127.0.0.1:$port FENNEX_AUTOMATION=1 \
  dbus-run-session -- "$program" >"$work/fennex.log" 2>&1 &
app=$!
pids+=("$app")
window=
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Fennex$' 2>/dev/null | head -n1)
  [[ -n $window ]] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.2
done
if [[ -z $window ]]; then
  fail "the installed program's window titled Fennex did not appear within 60 s"
  show_log "$work/fennex.log"
  finish
fi
pass
step "window $window is up"
# The page asks whether the service is ready as soon as it has mounted, behind a 2 s splash.
sleep 5
import -window "$window" "$output/package-window.png" 2>/dev/null &&
  step "screenshot of the installed program: $output/package-window.png"
check "no request reached the address in FENNEX_SERVICE_URL ($((\
  $(wc -l <"$nginx_dir/access.log") - requests_before)) came)" \
  test "$(wc -l <"$nginx_dir/access.log")" -eq "$requests_before"
check "the window carries the 256 x 256 icon" \
  grep -qx '_NET_WM_ICON(CARDINAL) = 256, 256' <(xprop -id "$window" -f _NET_WM_ICON 32c ' = $0, $1\n' _NET_WM_ICON 2>/dev/null)
startup_class=$(entry StartupWMClass)
check "the window's class is the entry's StartupWMClass '$startup_class' (got $(xprop -id "$window" WM_CLASS 2>/dev/null))" \
  grep -qF "\"$startup_class\"" <(xprop -id "$window" WM_CLASS 2>/dev/null)

# Close it as a user would: the window manager's close (Alt+F4 in openbox) asks the window to go.
# Activation is asked for until the window manager reports it: a request can be lost while it
# settles the window after the screenshot's grab.
active=
for _ in $(seq 25); do
  xdotool windowactivate "$window" 2>/dev/null
  sleep 0.2
  active=$(xdotool getactivewindow 2>/dev/null)
  [[ $active == "$window" ]] && break
done
check "the window manager made the window active (active window: ${active:-none})" test "$active" = "$window"
xdotool key --clearmodifiers alt+F4
closed_at=$SECONDS
ended=
for _ in $(seq 100); do
  kill -0 "$app" 2>/dev/null || {
    ended=yes
    break
  }
  sleep 0.1
done
if [[ -n $ended ]]; then
  wait "$app"
  status=$?
  pass
  step "the program ended $((SECONDS - closed_at)) s after the close"
  check "the program ended with status 0 (got $status)" test "$status" -eq 0
else
  if xdotool search --onlyvisible --name '^Fennex$' 2>/dev/null | grep -qx "$window"; then
    fail "the program did not end within 10 s of the window manager's close, and its window is still shown (active window: $(xdotool getactivewindow 2>/dev/null))"
  else
    fail "the program did not end within 10 s of the window manager's close, though its window is gone"
  fi
  show_log "$work/fennex.log"
fi
check "the program wrote no error line: $(grep '^Error' "$work/fennex.log")" \
  bash -c '! grep -q "^Error" "$1"' _ "$work/fennex.log"

finish
