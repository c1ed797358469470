#!/usr/bin/env bash
# Proves the Windows build's resources well-formed and complete: compiles resources/windows/
# fennex.rc with mingw-w64's windres, then reads the compiled resources back (the icon group, the
# manifest, the version block) and checks the manifest's settings and the icon file.
# Usage: windows_resources_test.sh SOURCE_FOLDER. Exits non-zero when a check fails.
set -uo pipefail

source_dir=$(cd "${1:?usage: windows_resources_test.sh SOURCE_FOLDER}" && pwd)
windows=$source_dir/resources/windows
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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
  echo "windows resources: $passed passed, $failed failed"
  ((failed == 0))
  exit
}

windres=$(command -v x86_64-w64-mingw32-windres) || {
  fail "x86_64-w64-mingw32-windres not found (Debian package binutils-mingw-w64-x86-64)"
  finish
}
# windres wants a C preprocessor; mingw's gcc is not needed, the host's serves.
compile() { "$windres" --preprocessor=cpp --preprocessor-arg=-DRC_INVOKED "$@"; }

# --- compiling ---------------------------------------------------------------------------------
# From another folder, as a build would: file names in the .rc resolve against its include path.
(cd "$work" && compile -I "$windows" -i "$windows/fennex.rc" -O res -o fennex.res) 2>"$work/windres.log"
check "windres compiles fennex.rc to a .res: $(cat "$work/windres.log")" test -s "$work/fennex.res"
(cd "$work" && compile -I "$windows" -i "$windows/fennex.rc" -O coff -o fennex.o) 2>>"$work/windres.log"
check "windres compiles fennex.rc to an object" test -s "$work/fennex.o"
if [[ ! -s $work/fennex.res ]]; then finish; fi
check "the object carries a .rsrc section" \
  grep -q '\.rsrc' <(x86_64-w64-mingw32-objdump -h "$work/fennex.o" 2>/dev/null)

# windres turns the .res back into readable text: one block per resource.
compile -i "$work/fennex.res" -O rc -o "$work/decompiled.rc"
decompiled=$(cat "$work/decompiled.rc")
has() { grep -qF -- "$1" <<<"$decompiled"; }
has_line() { grep -qE -- "$1" <<<"$decompiled"; }
lacks() { ! grep -qF -- "$1" <<<"$decompiled"; }
# The first data word of the icon image (little-endian) is the PNG signature's start.
icon_is_png() { grep -A2 'RT_ICON \*/' <<<"$decompiled" | tail -n1 | grep -q '^ *0x474e5089L'; }

# --- icon group 3: one 256 x 256, 32-bit image stored as PNG -----------------------------------
check "icon group 3 present" has_line '^3 14 /\* RT_GROUP_ICON \*/'
check "icon group holds one image" has 'Has 1 elements.'
# Width and height bytes 0 mean 256; planes 1, 32 bits per pixel.
check "icon group's image is 256 x 256, 32 bits" has_line '^ *"\\000\\000\\000\\000", 1, 32, '
check "the icon image is stored as PNG" icon_is_png

# --- manifest: RT_MANIFEST 1, the file's text --------------------------------------------------
check "manifest present as RT_MANIFEST 1" has_line '^1 24 /\* RT_MANIFEST \*/'
check "compiled manifest is the manifest file" has 'name=""org.fennex.Fennex""'

# --- version block -----------------------------------------------------------------------------
check "version block present as resource 1" has_line '^1 VERSIONINFO$'
# The fixed part, read from the .res itself: after the signature 0xFEEF04BD come the structure
# version, file version (2 words), product version (2), flags mask, flags, OS, type, subtype.
fixed=$(od -An -tx4 -v -w4 "$work/fennex.res" | tr -d ' ' | grep -A10 -m1 '^feef04bd$' | tail -n +3)
expected_fixed=$'00010000\n00000000\n00000000\n00000000\n00000000\n00000000\n00040004\n00000001\n00000000'
check "fixed info: file 1.0.0.0, product 0.0.0.0, no flags, NT Win32, application (got $(tr '\n' ' ' <<<"$fixed"))" \
  test "$fixed" = "$expected_fixed"
check "one string table, 000004b0" test "$(grep -c 'BLOCK "0' <<<"$decompiled")" = 1
check "string table is 000004b0" has 'BLOCK "000004b0"'
for key in Comments CompanyName FileDescription LegalCopyright ProductName; do
  check "string $key present and not empty" has_line "VALUE \"$key\", \"[^\"]+\""
done
check "ProductVersion is 1.0.0" has 'VALUE "ProductVersion", "1.0.0"'
check "no FileVersion string" lacks '"FileVersion"'
check "translation: language 0, code page 1200" has 'VALUE "Translation", 0x0, 1200'

# --- the manifest's settings -------------------------------------------------------------------
manifest=$windows/fennex.manifest
check "manifest is well-formed XML" xmllint --noout "$manifest"
# xpath VALUE: the manifest's text at VALUE (namespaces ignored through local-name()).
xpath() { xmllint --xpath "$1" "$manifest" 2>/dev/null; }
el() { printf "/*[local-name()='assembly']"; local part; for part; do printf "/*[local-name()='%s']" "$part"; done; }
identity=$(el assemblyIdentity)
controls="$(el dependency dependentAssembly assemblyIdentity)[@name='Microsoft.Windows.Common-Controls']"
settings=$(el application windowsSettings)
level=$(el trustInfo security requestedPrivileges requestedExecutionLevel)
while IFS='|' read -r description query expected; do
  check "manifest: $description (got '$(xpath "$query")')" test "$(xpath "$query")" = "$expected"
done <<EOF
identity type|string($identity/@type)|win32
identity version|string($identity/@version)|1.0.0.0
identity architecture|string($identity/@processorArchitecture)|*
common controls version|string($controls/@version)|6.0.0.0
common controls type|string($controls/@type)|win32
common controls key token|string($controls/@publicKeyToken)|6595b64144ccf1df
common controls architecture|string($controls/@processorArchitecture)|*
common controls language|string($controls/@language)|*
dpiAware|string($settings/*[local-name()='dpiAware'])|true
dpiAwareness|string($settings/*[local-name()='dpiAwareness'])|permonitorv2,system
execution level|string($level/@level)|asInvoker
uiAccess|string($level/@uiAccess)|false
EOF
check "manifest: identity named by a reverse-domain identifier" \
  grep -qE '^[a-z][a-z0-9-]*(\.[A-Za-z][A-Za-z0-9-]*){2,}$' <<<"$(xpath "string($identity/@name)")"
supported=$(xpath "$(el compatibility application supportedOS)/@Id" | tr ' ' '\n' | grep -o '{[^}]*}' | sort | tr '\n' ' ')
# Windows 7, 8, 8.1 and 10 (which covers 11), sorted.
check "manifest: supported systems Windows 7, 8, 8.1 and 10 (got $supported)" test "$supported" = \
  "{1f676c76-80e1-4239-95bb-83d0f6d0da78} {35138b9a-5d96-4fbd-8e2d-a2440225f93a} {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38} {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a} "

# --- the icon file: one image, PNG-compressed, the application icon itself ---------------------
ico=$windows/fennex.ico
word() { od -An -tu2 -j "$1" -N2 "$ico" | tr -d ' '; }
check "fennex.ico is an icon file holding one image" test "$(word 0) $(word 2) $(word 4)" = "0 1 1"
offset=$(od -An -tu4 -j18 -N4 "$ico" | tr -d ' ')
check "fennex.ico's image is the PNG resources/fennex.png" cmp -s <(tail -c +"$((offset + 1))" "$ico") \
  "$source_dir/resources/fennex.png"

finish
