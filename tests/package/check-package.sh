#!/usr/bin/env bash
# The release packages as a user gets them (scripts/package makes them): one
# PASS or FAIL line per check, 11 in all.
#
#   tests/package/check-package.sh [DIST]   (default: dist/ of this tree)
#
# The Debian package is unpacked into a fresh folder (dpkg -x), and its
# vintrax and vintrax-devsim run from there, with no library path set: the
# help, one pass and a pass on two devices at once, each device's flash
# compared with the file. The Windows zip must hold the 32-bit programs and
# Quillon.dll, PE32 files that need no DLL beside Quillon.dll but Windows' own.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
dist=${1:-$top/dist}
firmware=$top/examples/demo-m16c62p.mot
unset LD_LIBRARY_PATH QUILLON_ID_CODE
for variable in $(env | sed -n 's/^\(QUILLON_COM[0-9]*\)=.*/\1/p'); do unset "$variable"; done

work=$(mktemp -d "${TMPDIR:-/tmp}/check-package.XXXXXX") || exit 3
devsim_pids=()
stop_devices() {
  local pid
  for pid in "${devsim_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${devsim_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  devsim_pids=()
}
trap 'stop_devices; rm -rf "$work"' EXIT

failures=0
# verdict NAME STATUS [WHY]
verdict() {
  if [ "$2" = 0 ]; then
    echo "PASS $1"
  else
    echo "FAIL $1${3:+: $3}"
    failures=$((failures + 1))
  fi
}

# --- the Debian package ---------------------------------------------------------------------
debs=("$dist"/quillon_*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ]
verdict "package-deb-present" $? "want one quillon_*.deb in $dist"
deb=${debs[0]}

fields_ok=1
why=
if [ -f "$deb" ]; then
  [ "$(dpkg-deb -f "$deb" Package)" = quillon ] || { fields_ok=0; why+="Package; "; }
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || { fields_ok=0; why+="Architecture; "; }
  depends=$(dpkg-deb -f "$deb" Depends)
  # The package names, without their versions.
  names=$(sed 's/([^)]*)//g; s/,/\n/g' <<<"$depends" | tr -d ' ')
  for needed in libc6 libstdc++6 libgcc-s1; do
    grep -qxF "$needed" <<<"$names" || { fields_ok=0; why+="Depends lacks $needed; "; }
  done
  [ -n "$(dpkg-deb -f "$deb" Version)" ] && [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || { fields_ok=0; why+="Version or Maintainer; "; }
else
  fields_ok=0 why="no package"
fi
[ "$fields_ok" = 1 ]
verdict "package-deb-control" $? "$why"

root=$work/root
mkdir -p "$root"
[ -f "$deb" ] && dpkg -x "$deb" "$root"
missing=
for file in usr/lib/libquillon.so usr/include/Quillon.h usr/bin/vintrax usr/bin/vintrax-devsim \
  usr/share/doc/quillon/README.md; do
  [ -s "$root/$file" ] || missing+="$file "
done
[ -z "$missing" ] && cmp -s "$root/usr/include/Quillon.h" "$top/flasher/Quillon.h"
verdict "package-deb-files" $? "missing or wrong: ${missing:-Quillon.h differs}"

vintrax=$root/usr/bin/vintrax
devsim=$root/usr/bin/vintrax-devsim
# Every library found, libquillon.so in the unpacked folder itself.
libraries=$(ldd "$vintrax" "$devsim" 2>&1)
! grep -q "not found" <<<"$libraries" && grep -q "libquillon.so => $root/usr/bin/../lib/libquillon.so" <<<"$libraries"
verdict "package-deb-libraries-found" $? "$(grep -E 'not found|quillon' <<<"$libraries" | tr '\n' ' ')"

help=$(cd / && "$vintrax" --help 2>&1)
status=$?
[ "$status" = 0 ] && grep -q "^Usage: vintrax" <<<"$help" && grep -q "vintrax program firmware.mot --port 3 --port 4" <<<"$help" &&
  (cd / && "$devsim" --help | grep -q "^Usage: vintrax-devsim")
verdict "package-deb-help-runs" $? "exit $status: $(head -3 <<<"$help" | tr '\n' ' ')"

expected=$work/expected.bin
srec_cat "$firmware" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o "$expected" -binary || exit 3

# start_device N: the installed vintrax-devsim on $work/comN.
start_device() {
  "$devsim" "$work/com$1" --processor 3 --flash-out "$work/flash$1.bin" >"$work/devsim$1.out" 2>&1 &
  devsim_pids+=($!)
  for _ in $(seq 100); do
    grep -q '^ready' "$work/devsim$1.out" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# One device.
pass_ok=1 why=
if start_device 1; then
  (cd / && timeout --kill-after=10 240 "$vintrax" program "$firmware" --port "$work/com1" >"$work/one.out" 2>&1)
  status=$?
  stop_devices
  [ "$status" = 0 ] || { pass_ok=0; why+="exit $status; "; }
  [ "$(tail -1 "$work/one.out")" = "Success: Flash memory successfully written." ] || { pass_ok=0; why+="no success box; "; }
  cmp -s "$expected" "$work/flash1.bin" || { pass_ok=0; why+="the flash differs from the file; "; }
else
  stop_devices
  pass_ok=0 why="the installed vintrax-devsim did not start"
fi
[ "$pass_ok" = 1 ]
verdict "package-deb-pass" $? "$why"

# Two devices at once: the installed vintrax starts itself once per port.
pass_ok=1 why=
if start_device 2 && start_device 3; then
  (cd / && timeout --kill-after=10 240 "$vintrax" program "$firmware" --port "$work/com2" --port "$work/com3" \
    --json "$work/two.json" >"$work/two.out" 2>&1)
  status=$?
  stop_devices
  [ "$status" = 0 ] || { pass_ok=0; why+="exit $status; "; }
  jq -e 'length == 2 and all(.[]; .result == "success" and .program_length == 18212)' "$work/two.json" >/dev/null ||
    { pass_ok=0; why+="the JSON records are not two successes; "; }
  for n in 2 3; do cmp -s "$expected" "$work/flash$n.bin" || { pass_ok=0; why+="the flash of device $n differs; "; }; done
else
  stop_devices
  pass_ok=0 why="the installed vintrax-devsim did not start"
fi
[ "$pass_ok" = 1 ]
verdict "package-deb-pass-two-devices" $? "$why"

# --- the Windows zip ------------------------------------------------------------------------
zips=("$dist"/KIVO_Vintrax-*-win32.zip)
[ "${#zips[@]}" = 1 ] && [ -f "${zips[0]}" ]
verdict "package-zip-present" $? "want one KIVO_Vintrax-*-win32.zip in $dist"
zip=${zips[0]}

unpacked=$work/zip
mkdir -p "$unpacked"
[ -f "$zip" ] && (cd "$unpacked" && cmake -E tar xf "$zip")
folder=$(find "$unpacked" -name KIVO_Vintrax.exe -printf '%h\n' 2>/dev/null | head -1)
held_ok=1 why=
for file in KIVO_Vintrax.exe Quillon.dll vintrax.exe README.md; do
  [ -n "$folder" ] && [ -s "$folder/$file" ] || { held_ok=0; why+="$file "; }
done
[ "$held_ok" = 1 ]
verdict "package-zip-files" $? "missing: $why"

pe_ok=1 why=
for file in KIVO_Vintrax.exe Quillon.dll vintrax.exe; do
  kind=$(file -b "$folder/$file" 2>/dev/null)
  case "$kind" in
    "PE32 executable"*"Intel 80386"*) ;;
    *) pe_ok=0 why+="$file is \"$kind\"; " ;;
  esac
done
[ "$pe_ok" = 1 ]
verdict "package-zip-pe32" $? "$why"

# Imports: Windows' own DLLs and Quillon.dll; the programs bind Quillon.dll.
imports_ok=1 why=
for file in KIVO_Vintrax.exe Quillon.dll vintrax.exe; do
  dlls=$(i686-w64-mingw32-objdump -p "$folder/$file" 2>/dev/null | sed -n 's/^\s*DLL Name: //p')
  [ -n "$dlls" ] || { imports_ok=0; why+="$file: no import table; "; continue; }
  foreign=$(grep -Evix 'quillon\.dll|(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|ole32|winmm|msvcrt|ucrtbase|ws2_32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll' <<<"$dlls")
  [ -z "$foreign" ] || { imports_ok=0; why+="$file needs $(tr '\n' ' ' <<<"$foreign"); "; }
  if [ "$file" != Quillon.dll ]; then
    grep -qix 'quillon\.dll' <<<"$dlls" || { imports_ok=0; why+="$file does not bind Quillon.dll; "; }
  fi
done
[ "$imports_ok" = 1 ]
verdict "package-zip-imports" $? "$why"

[ "$failures" = 0 ]
