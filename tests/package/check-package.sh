#!/usr/bin/env bash
# The release packages as a user gets them (scripts/package makes them): one
# PASS or FAIL line per check, 22 in all.
#
#   tests/package/check-package.sh [DIST]   (default: dist/ of this tree)
#
# Debian: libquillon1, libquillon-dev and vintrax, their control data, the
# library's SONAME, trigger and shlibs, every file in the package Debian puts
# it in, the copyright and changelog of each, and lintian on all three (as a
# Debian user runs it: no error, no warning). Then they are installed with
# dpkg into a scratch root (dpkg --root) and used from there with no library
# path set: the manual pages through man, the help, one pass and a pass on two
# devices at once, each device's flash compared with the file; then purged.
#
# Windows: the zip must hold the 32-bit programs and Quillon.dll, PE32 files
# that need no DLL beside Quillon.dll but Windows' own; the 32-bit installer
# must hold the zip's files (7z reads an NSIS installer). Its x86_64 twin runs
# under Wine in a prefix of its own: a silent install (/S) into Program Files
# with a Start-menu entry and the Uninstall registry key, one pass of the
# installed vintrax.exe against vintrax-devsim on a Wine COM port, and a
# silent uninstall that leaves none of it.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
dist=${1:-$top/dist}
# Absolute, since the zip is unpacked from another folder.
dist=$(cd "$dist" 2>/dev/null && pwd) || dist=${1:-$top/dist}
firmware=$top/examples/demo-m16c62p.mot
unset LD_LIBRARY_PATH QUILLON_ID_CODE QUILLON_TRACE
for variable in $(env | sed -n 's/^\(QUILLON_COM[0-9]*\)=.*/\1/p'); do unset "$variable"; done
# dpkg looks for ldconfig and start-stop-daemon on the PATH.
export PATH=$PATH:/usr/sbin:/sbin

work=$(mktemp -d "${TMPDIR:-/tmp}/check-package.XXXXXX") || exit 3
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
wine_used=0
. "$top/scripts/lib/devsim.sh"
devsim_dir=$work
finish() {
  devsim_stop_all
  [ "$wine_used" = 1 ] && timeout 30 wineserver -k >/dev/null 2>&1
  rm -rf "$work"
}
trap finish EXIT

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

# only_file PATTERN: the one file of dist that matches, or nothing.
only_file() {
  local files=("$dist"/$1)
  [ "${#files[@]}" = 1 ] && [ -f "${files[0]}" ] && echo "${files[0]}"
}

# --- the Debian packages --------------------------------------------------------------------
library_deb=$(only_file 'libquillon1_*.deb')
dev_deb=$(only_file 'libquillon-dev_*.deb')
tools_deb=$(only_file 'vintrax_*.deb')
debs=("$library_deb" "$dev_deb" "$tools_deb")
why=
[ -n "$library_deb" ] || why+="libquillon1_*.deb; "
[ -n "$dev_deb" ] || why+="libquillon-dev_*.deb; "
[ -n "$tools_deb" ] || why+="vintrax_*.deb; "
[ -z "$why" ] && [ -z "$(find "$dist" -maxdepth 1 -name 'quillon_*.deb')" ]
verdict "package-deb-present" $? "want one each (and no quillon_*.deb) in $dist, missing: $why"
debs_ok=0
[ -z "$why" ] && debs_ok=1

# The version being packaged: the newest entry of the packaging's changelog.
version=$(sed -n '1s/^quillon (\([^)]*\)).*/\1/p' "$top/packaging/debian/changelog")
arch=$(dpkg --print-architecture)

# depends_names DEB: the packages it depends on, without versions, one a line.
depends_names() { dpkg-deb -f "$1" Depends | sed 's/([^)]*)//g; s/,/\n/g' | tr -d ' '; }

fields_ok=1 why=
if [ "$debs_ok" = 1 ]; then
  maintainer=$(dpkg-deb -f "$library_deb" Maintainer)
  for deb in "${debs[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { fields_ok=0; why+="$name: Version is not $version; "; }
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { fields_ok=0; why+="$name: Architecture; "; }
    [ "$(dpkg-deb -f "$deb" Source)" = quillon ] || { fields_ok=0; why+="$name: Source; "; }
    [ -n "$maintainer" ] && [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] ||
      { fields_ok=0; why+="$name: Maintainer; "; }
  done
  expect_field() {  # DEB FIELD VALUE
    [ "$(dpkg-deb -f "$1" "$2")" = "$3" ] || { fields_ok=0; why+="$(dpkg-deb -f "$1" Package): $2 is not $3; "; }
  }
  expect_field "$library_deb" Package libquillon1
  expect_field "$library_deb" Section libs
  expect_field "$dev_deb" Package libquillon-dev
  expect_field "$dev_deb" Section libdevel
  expect_field "$tools_deb" Package vintrax
  expect_field "$tools_deb" Section electronics
  for deb in "$library_deb" "$tools_deb"; do
    for needed in libc6 libstdc++6 libgcc-s1; do
      depends_names "$deb" | grep -qxF "$needed" || { fields_ok=0; why+="$(dpkg-deb -f "$deb" Package): Depends lacks $needed; "; }
    done
  done
  dpkg-deb -f "$dev_deb" Depends | grep -qF "libquillon1 (= $version)" ||
    { fields_ok=0; why+="$(dpkg-deb -f "$dev_deb" Package): Depends lacks libquillon1 (= $version); "; }
  # vintrax carries the library's session in itself.
  ! depends_names "$tools_deb" | grep -qxF libquillon1 ||
    { fields_ok=0; why+="vintrax depends on libquillon1, which it does not load; "; }
else
  fields_ok=0 why="no packages"
fi
[ "$fields_ok" = 1 ]
verdict "package-deb-control" $? "$why"

# Each package unpacked into a folder of its own, and its control area.
for deb in "${debs[@]}"; do
  [ -n "$deb" ] || continue
  name=$(dpkg-deb -f "$deb" Package)
  mkdir -p "$work/unpacked/$name" "$work/control/$name"
  dpkg-deb -x "$deb" "$work/unpacked/$name"
  dpkg-deb -e "$deb" "$work/control/$name"
done
library_files=$work/unpacked/libquillon1
dev_files=$work/unpacked/libquillon-dev
tools_files=$work/unpacked/vintrax

# The library: the real file with SONAME libquillon.so.1 and the link of that
# name in libquillon1, the link libquillon.so only in libquillon-dev; the
# ldconfig trigger and a shlibs file; no maintainer scripts in any package.
library_ok=1 why=
real=$(find "$library_files/usr/lib" -maxdepth 1 -type f -name 'libquillon.so.1.*' 2>/dev/null)
if [ "$(wc -w <<<"$real")" = 1 ]; then
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = libquillon.so.1 ] || { library_ok=0; why+="SONAME is \"$soname\"; "; }
  [ "$(readlink "$library_files/usr/lib/libquillon.so.1")" = "$(basename "$real")" ] ||
    { library_ok=0; why+="libquillon.so.1 is no link to $(basename "$real"); "; }
else
  library_ok=0 why+="libquillon1 holds no single usr/lib/libquillon.so.1.*; "
fi
[ ! -e "$library_files/usr/lib/libquillon.so" ] && [ ! -L "$library_files/usr/lib/libquillon.so" ] ||
  { library_ok=0; why+="libquillon1 holds libquillon.so; "; }
[ "$(readlink "$dev_files/usr/lib/libquillon.so" 2>/dev/null)" = libquillon.so.1 ] ||
  { library_ok=0; why+="libquillon-dev has no link libquillon.so -> libquillon.so.1; "; }
[ -z "$(find "$dev_files/usr/lib" -type f 2>/dev/null)" ] || { library_ok=0; why+="libquillon-dev holds a library file; "; }
[ "$(grep -v '^\s*\(#\|$\)' "$work/control/libquillon1/triggers" 2>/dev/null)" = "activate-noawait ldconfig" ] ||
  { library_ok=0; why+="libquillon1's triggers is not \"activate-noawait ldconfig\"; "; }
grep -qx "libquillon 1 libquillon1 (>= $version)" "$work/control/libquillon1/shlibs" 2>/dev/null ||
  { library_ok=0; why+="libquillon1's shlibs lacks \"libquillon 1 libquillon1 (>= $version)\"; "; }
scripts=$(cd "$work/control" 2>/dev/null && ls -d */preinst */postinst */prerm */postrm 2>/dev/null | tr '\n' ' ')
[ -z "$scripts" ] || { library_ok=0; why+="maintainer scripts: $scripts; "; }
[ "$debs_ok" = 1 ] && [ "$library_ok" = 1 ]
verdict "package-deb-library" $? "$why"

# Every file in its package.
missing=
for file in usr/lib/libquillon.so.1; do [ -e "$library_files/$file" ] || missing+="libquillon1:$file "; done
for file in usr/include/Quillon.h usr/share/doc/libquillon-dev/README.md.gz; do
  [ -s "$dev_files/$file" ] || missing+="libquillon-dev:$file "
done
for file in usr/bin/vintrax usr/bin/vintrax-devsim usr/share/man/man1/vintrax.1.gz usr/share/man/man1/vintrax-devsim.1.gz \
  usr/share/doc/vintrax/README.md.gz; do
  [ -s "$tools_files/$file" ] || missing+="vintrax:$file "
done
[ -z "$missing" ] && cmp -s "$dev_files/usr/include/Quillon.h" "$top/flasher/Quillon.h" &&
  zcat "$tools_files/usr/share/doc/vintrax/README.md.gz" | cmp -s - "$top/README.md"
verdict "package-deb-files" $? "missing or wrong: ${missing:-Quillon.h or README.md.gz differs}"

# copyright (machine-readable, as kept in packaging/debian) and
# changelog.Debian.gz (this version, signed by the maintainer) in each.
docs_ok=1 why=
for name in libquillon1 libquillon-dev vintrax; do
  doc=$work/unpacked/$name/usr/share/doc/$name
  cmp -s "$doc/copyright" "$top/packaging/debian/copyright" &&
    head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    { docs_ok=0; why+="$name: copyright; "; }
  changelog=$(zcat "$doc/changelog.Debian.gz" 2>/dev/null)
  head -1 <<<"$changelog" | grep -qF "quillon ($version) " &&
    grep -m1 '^ -- ' <<<"$changelog" | grep -qF " -- ${maintainer:-?}  " ||
    { docs_ok=0; why+="$name: changelog.Debian.gz; "; }
done
[ "$debs_ok" = 1 ] && [ "$docs_ok" = 1 ]
verdict "package-deb-docs" $? "$why"

# lintian as a Debian user runs it: errors and warnings, with the packages'
# own overrides.
lintian_out=$(lintian "${debs[@]}" 2>"$work/lintian.err")
status=$?
complaints=$(grep -E '^[EW]: ' <<<"$lintian_out")
[ "$debs_ok" = 1 ] && [ "$status" = 0 ] && [ -z "$complaints" ]
verdict "package-deb-lintian" $? "exit $status: $(tr '\n' ' ' <<<"$complaints") $(grep -v 'root privileges' "$work/lintian.err" | tr '\n' ' ')"

# Installed with dpkg into a scratch root; the dependencies on the system's
# libraries are those of this machine.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless "$@"; }
deb_install_ok=1 why=
if [ "$debs_ok" = 1 ] && dpkg_root -i "${debs[@]}" >"$work/dpkg-install.out" 2>&1; then
  for name in libquillon1 libquillon-dev vintrax; do
    [ "$(dpkg-query --root="$root" -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null)" = "ii " ] ||
      { deb_install_ok=0; why+="$name is not installed; "; }
  done
else
  deb_install_ok=0 why="dpkg -i: $(tail -3 "$work/dpkg-install.out" 2>/dev/null | tr '\n' ' ')"
fi
[ "$deb_install_ok" = 1 ]
verdict "package-deb-install" $? "$why"

vintrax=$root/usr/bin/vintrax
devsim=$root/usr/bin/vintrax-devsim
# Every library found; vintrax carries the library's session in itself and
# loads no libquillon, which the scratch root holds for other programs.
libraries=$(ldd "$vintrax" "$devsim" 2>&1)
! grep -q "not found" <<<"$libraries" && ! grep -q "libquillon" <<<"$libraries" &&
  [ -e "$root/usr/lib/libquillon.so.1" ]
verdict "package-deb-libraries-found" $? "$(grep -E 'not found|quillon' <<<"$libraries" | tr '\n' ' ')"

# man finds both pages in the scratch root, with the sections beyond --help.
man_ok=1 why=
page=$(MANWIDTH=100 man -M "$root/usr/share/man" -P cat vintrax 2>"$work/man.err")
for text in "vintrax - program the flash" "SYNOPSIS" "EXIT STATUS" "SIGNALS" "ENVIRONMENT" "QUILLON_COMn" \
  "QUILLON_ID_CODE" "QUILLON_TRACE" "QUILLON_STOP_FD" "dialout" "vintrax program [OPTIONS] FILE" "--port TEXT REQUIRED"; do
  grep -qF -- "$text" <<<"$page" || { man_ok=0; why+="vintrax(1) lacks \"$text\"; "; }
done
page=$(MANWIDTH=100 man -M "$root/usr/share/man" -P cat vintrax-devsim 2>>"$work/man.err")
for text in "vintrax-devsim - simulated" "EXIT STATUS" "SIGUSR1" "--flash-out"; do
  grep -qF -- "$text" <<<"$page" || { man_ok=0; why+="vintrax-devsim(1) lacks \"$text\"; "; }
done
[ "$deb_install_ok" = 1 ] && [ "$man_ok" = 1 ]
verdict "package-deb-manpages" $? "$why $(head -3 "$work/man.err" | tr '\n' ' ')"

help=$(cd / && "$vintrax" --help 2>&1)
status=$?
[ "$status" = 0 ] && grep -q "^Usage: vintrax" <<<"$help" && grep -q "vintrax program firmware.mot --port 3 --port 4" <<<"$help" &&
  (cd / && "$devsim" --help | grep -q "^Usage: vintrax-devsim")
verdict "package-deb-help-runs" $? "exit $status: $(head -3 <<<"$help" | tr '\n' ' ')"

expected=$work/expected.bin
srec_cat "$firmware" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o "$expected" -binary || exit 3

# start_device LINK N: the installed vintrax-devsim on LINK, its flash into
# $work/flashN.bin.
devsim_program=$devsim
start_device() { devsim_start "devsim$2" "$1" --processor 3 --flash-out "$work/flash$2.bin"; }

# One device.
pass_ok=1 why=
if start_device "$work/com1" 1; then
  (cd / && timeout --kill-after=10 240 "$vintrax" program "$firmware" --port "$work/com1" >"$work/one.out" 2>&1)
  status=$?
  devsim_stop_all
  [ "$status" = 0 ] || { pass_ok=0; why+="exit $status; "; }
  [ "$(tail -1 "$work/one.out")" = "Success: Flash memory successfully written." ] || { pass_ok=0; why+="no success box; "; }
  cmp -s "$expected" "$work/flash1.bin" || { pass_ok=0; why+="the flash differs from the file; "; }
else
  devsim_stop_all
  pass_ok=0 why="the installed vintrax-devsim did not start"
fi
[ "$pass_ok" = 1 ]
verdict "package-deb-pass" $? "$why"

# Two devices at once: the installed vintrax starts itself once per port.
pass_ok=1 why=
if start_device "$work/com2" 2 && start_device "$work/com3" 3; then
  (cd / && timeout --kill-after=10 240 "$vintrax" program "$firmware" --port "$work/com2" --port "$work/com3" \
    --json "$work/two.json" >"$work/two.out" 2>&1)
  status=$?
  devsim_stop_all
  [ "$status" = 0 ] || { pass_ok=0; why+="exit $status; "; }
  jq -e 'length == 2 and all(.[]; .result == "success" and .program_length == 18212)' "$work/two.json" >/dev/null ||
    { pass_ok=0; why+="the JSON records are not two successes; "; }
  for n in 2 3; do cmp -s "$expected" "$work/flash$n.bin" || { pass_ok=0; why+="the flash of device $n differs; "; }; done
else
  devsim_stop_all
  pass_ok=0 why="the installed vintrax-devsim did not start"
fi
[ "$pass_ok" = 1 ]
verdict "package-deb-pass-two-devices" $? "$why"

# --- the Windows zip ------------------------------------------------------------------------
zip=$(only_file 'KIVO_Vintrax-*-win32.zip')
[ -n "$zip" ]
verdict "package-zip-present" $? "want one KIVO_Vintrax-*-win32.zip in $dist"

unpacked=$work/zip
mkdir -p "$unpacked"
[ -n "$zip" ] && (cd "$unpacked" && cmake -E tar xf "$zip")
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

# Imports: Windows' own DLLs and Quillon.dll; the dialog binds Quillon.dll,
# vintrax.exe carries the library's session in itself.
imports_ok=1 why=
for file in KIVO_Vintrax.exe Quillon.dll vintrax.exe; do
  dlls=$(i686-w64-mingw32-objdump -p "$folder/$file" 2>/dev/null | sed -n 's/^\s*DLL Name: //p')
  [ -n "$dlls" ] || { imports_ok=0; why+="$file: no import table; "; continue; }
  foreign=$(grep -Evix 'quillon\.dll|(kernel32|user32|gdi32|comctl32|comdlg32|advapi32|shell32|ole32|winmm|msvcrt|ucrtbase|ws2_32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll' <<<"$dlls")
  [ -z "$foreign" ] || { imports_ok=0; why+="$file needs $(tr '\n' ' ' <<<"$foreign"); "; }
  if [ "$file" = KIVO_Vintrax.exe ]; then
    grep -qix 'quillon\.dll' <<<"$dlls" || { imports_ok=0; why+="$file does not bind Quillon.dll; "; }
  elif [ "$file" = vintrax.exe ]; then
    ! grep -qix 'quillon\.dll' <<<"$dlls" || { imports_ok=0; why+="$file binds Quillon.dll; "; }
  fi
done
[ "$imports_ok" = 1 ]
verdict "package-zip-imports" $? "$why"

# --- the Windows installers -----------------------------------------------------------------
setup32=$(only_file 'KIVO_Vintrax-*-win32-setup.exe')
setup64=$(only_file 'KIVO_Vintrax-*-win64-setup.exe')
# An NSIS installer: the program with its data behind it, which begins with
# NSIS's signature.
is_nsis() { [ -n "$1" ] && LC_ALL=C grep -qaF NullsoftInst "$1"; }
kinds_ok=1 why=
case "$(file -b "$setup32" 2>/dev/null)" in
  "PE32 executable"*"Intel 80386"*) is_nsis "$setup32" ;;
  *) false ;;
esac || { kinds_ok=0 why+="no 32-bit NSIS installer KIVO_Vintrax-*-win32-setup.exe; "; }
case "$(file -b "$setup64" 2>/dev/null)" in
  "PE32+ executable"*"x86-64"*) is_nsis "$setup64" ;;
  *) false ;;
esac || { kinds_ok=0 why+="no x86_64 NSIS installer KIVO_Vintrax-*-win64-setup.exe; "; }
[ "$kinds_ok" = 1 ]
verdict "package-installer-present" $? "$why"

# The shipped 32-bit installer cannot run here (no 32-bit Wine loader): what
# it installs must be the zip's files, and its uninstaller.
contents_ok=1 why=
held=$work/setup32
if [ -n "$setup32" ] && 7z x -y -o"$held" "$setup32" >"$work/7z.out" 2>&1; then
  for file in KIVO_Vintrax.exe Quillon.dll vintrax.exe README.md; do
    cmp -s "$held/$file" "$folder/$file" || { contents_ok=0; why+="$file is not the zip's; "; }
  done
  case "$(file -b "$held/Uninstall.exe" 2>/dev/null)" in
    "PE32 executable"*"Intel 80386"*) ;;
    *) contents_ok=0 why+="no uninstaller; " ;;
  esac
  extra=$(cd "$held" && find . -type f ! -path './$PLUGINSDIR/*' | sed 's|^\./||' |
    grep -vx 'KIVO_Vintrax.exe\|Quillon.dll\|vintrax.exe\|README.md\|Uninstall.exe')
  [ -z "$extra" ] || { contents_ok=0; why+="also installs $(tr '\n' ' ' <<<"$extra"); "; }
else
  contents_ok=0 why="7z cannot read the 32-bit installer: $(tail -2 "$work/7z.out" 2>/dev/null | tr '\n' ' ')"
fi
[ "$contents_ok" = 1 ]
verdict "package-installer-win32-contents" $? "$why"

# The x86_64 twin under Wine, in a prefix of its own.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KIVO_Vintrax'
installed="$WINEPREFIX/drive_c/Program Files/KIVO_Vintrax"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KIVO Vintrax.lnk"
# registry_value NAME: a value of the Uninstall key, as reg.exe shows it.
registry_value() {
  timeout 60 wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
install_ok=1 why=
if [ -z "$setup64" ]; then
  install_ok=0 why="no installer"
elif ! bash "$top/tests/wine/boot-prefix.sh" >"$work/boot.out" 2>&1; then
  install_ok=0 why="no Wine prefix: $(tail -2 "$work/boot.out" | tr '\n' ' ')"
else
  wine_used=1
  timeout --kill-after=10 180 wine "$setup64" /S >"$work/setup.out" 2>&1
  status=$?
  timeout 60 wineserver -w >/dev/null 2>&1
  [ "$status" = 0 ] || { install_ok=0; why+="setup /S exit $status; "; }
  for file in KIVO_Vintrax.exe Quillon.dll vintrax.exe; do
    case "$(file -b "$installed/$file" 2>/dev/null)" in
      "PE32+ executable"*"x86-64"*) ;;
      *) install_ok=0 why+="no x86_64 $file in Program Files\\KIVO_Vintrax; " ;;
    esac
  done
  cmp -s "$installed/README.md" "$top/README.md" || { install_ok=0; why+="README.md; "; }
  [ -f "$installed/Uninstall.exe" ] || { install_ok=0; why+="no Uninstall.exe; "; }
  [ -s "$shortcut" ] || { install_ok=0; why+="no Start-menu entry; "; }
  [ "$(registry_value DisplayName)" = "KIVO Vintrax" ] || { install_ok=0; why+="DisplayName; "; }
  upstream=${version%-*}
  [ "$(registry_value DisplayVersion)" = "$upstream" ] || { install_ok=0; why+="DisplayVersion is not $upstream; "; }
  [ "$(registry_value UninstallString)" = '"C:\Program Files\KIVO_Vintrax\Uninstall.exe"' ] ||
    { install_ok=0; why+="UninstallString; "; }
  [ "$(registry_value QuietUninstallString)" = '"C:\Program Files\KIVO_Vintrax\Uninstall.exe" /S' ] ||
    { install_ok=0; why+="QuietUninstallString; "; }
fi
[ "$install_ok" = 1 ]
verdict "package-installer-install" $? "$why"

# The installed vintrax.exe, one pass against vintrax-devsim on COM21.
pass_ok=1 why=
if [ ! -f "$installed/vintrax.exe" ] || [ ! -x "$devsim" ]; then
  pass_ok=0 why="no installed vintrax.exe or vintrax-devsim"
elif start_device "$WINEPREFIX/dosdevices/com21" 21; then
  timeout --kill-after=10 480 wine "$installed/vintrax.exe" program "Z:$firmware" --port 21 >"$work/wine.out" 2>&1
  status=$?
  devsim_stop_all
  [ "$status" = 0 ] || { pass_ok=0; why+="exit $status; "; }
  tr -d '\r' <"$work/wine.out" | tail -1 | grep -qx "Success: Flash memory successfully written." ||
    { pass_ok=0; why+="no success box: $(tail -2 "$work/wine.out" | tr '\r\n' '  '); "; }
  cmp -s "$expected" "$work/flash21.bin" || { pass_ok=0; why+="the flash differs from the file; "; }
else
  devsim_stop_all
  pass_ok=0 why="vintrax-devsim did not start"
fi
[ "$pass_ok" = 1 ]
verdict "package-installer-pass" $? "$why"

# The silent uninstall (the uninstaller goes on from a copy of itself, so
# Wine's server is waited for) leaves no file, no entry and no key.
uninstall_ok=1 why=
if [ -f "$installed/Uninstall.exe" ]; then
  timeout --kill-after=10 180 wine "$installed/Uninstall.exe" /S >"$work/uninstall.out" 2>&1
  status=$?
  timeout 120 wineserver -w >/dev/null 2>&1
  [ "$status" = 0 ] || { uninstall_ok=0; why+="Uninstall /S exit $status; "; }
  [ ! -e "$installed" ] || { uninstall_ok=0; why+="left: $(ls "$installed" | tr '\n' ' '); "; }
  [ ! -e "$shortcut" ] || { uninstall_ok=0; why+="the Start-menu entry is left; "; }
  timeout 60 wine reg query "$uninstall_key" >/dev/null 2>&1 && { uninstall_ok=0; why+="the Uninstall key is left; "; }
else
  uninstall_ok=0 why="nothing installed"
fi
[ "$uninstall_ok" = 1 ]
verdict "package-installer-uninstall" $? "$why"

# --- the Debian packages go again -----------------------------------------------------------
purge_ok=1 why=
if [ "$deb_install_ok" = 1 ] && dpkg_root --purge vintrax libquillon-dev libquillon1 >"$work/dpkg-purge.out" 2>&1; then
  left=$(find "$root/usr" ! -type d 2>/dev/null)
  [ -z "$left" ] || { purge_ok=0; why+="left: $(tr '\n' ' ' <<<"$left")"; }
else
  purge_ok=0 why="dpkg --purge: $(tail -3 "$work/dpkg-purge.out" 2>/dev/null | tr '\n' ' ')"
fi
[ "$debs_ok" = 1 ] && [ "$purge_ok" = 1 ]
verdict "package-deb-purge" $? "$why"

[ "$failures" = 0 ]
