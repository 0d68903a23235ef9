#!/usr/bin/env bash
# Checks the shipped (i686) KIVO_Vintrax.exe without running it: a PE32 GUI
# program whose import table names, from Quillon.dll, exactly the twelve
# exports that the programming run and Quit call (bound by name at load);
# the C and C++ runtimes linked in; its version resource and manifest.
#   tests/ui/check-program-imports.sh <KIVO_Vintrax.exe> [<Quillon.dll>]
# With the DLL, each imported name must be one of its exports. Prints one
# PASS/FAIL line per check and exits non-zero when one failed.
set -uo pipefail
exe=${1:?usage: $0 KIVO_Vintrax.exe [Quillon.dll]}
dll=${2:-}
objdump=x86_64-w64-mingw32-objdump
failed=0
check() {  # name, then a command that must succeed
  local name=$1; shift
  if "$@"; then echo "PASS $name"; else echo "FAIL $name"; failed=$((failed + 1)); fi
}

expected=$(printf '%s\n' VUZA_InitFix KVBOOT_Jump VUZA_Close KVBOOT_Init KVBOOT_Vers KVBOOT_IDcheck \
  KVBOOT_ReadFile KVBOOT_ProgLength KVBOOT_Erase KVBOOT_Program KVBOOT_Verify KVBOOT_Reset | sort)

if [ ! -f "$exe" ]; then
  echo "FAIL $exe exists"
  exit 1
fi
dump=$($objdump -p "$exe") || { echo "FAIL $objdump reads $exe"; exit 1; }

# Names imported from one DLL (the DLL's name compared without case); an
# import by ordinal shows as "<ordinal>".
imports_from() {
  awk -v want="$(tr '[:upper:]' '[:lower:]' <<<"$1")" '
    /^\tDLL Name: / { dll = tolower($3); next }
    dll == want && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print $3; next }
    dll == want && /^\t[0-9a-f]+\t +[0-9]+ *$/ { print "<ordinal>" }
    /^$/ { if (dll == want) dll = "" }' <<<"$dump" | sort
}
imported_dlls() { sed -n 's/^\tDLL Name: //p' <<<"$dump"; }

same_imports() {
  local actual; actual=$(imports_from Quillon.dll)
  [ "$actual" = "$expected" ] && return 0
  echo "  imports from Quillon.dll differ from the twelve:"
  diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
  return 1
}
no_runtime_dlls() {
  local runtime; runtime=$(imported_dlls | grep -iE '^(libstdc\+\+|libgcc|libwinpthread|libssp)')
  [ -z "$runtime" ] && return 0
  echo "  runtime DLLs imported: $runtime"
  return 1
}
only_system_dlls() {
  local other; other=$(imported_dlls | grep -viE '^(Quillon|KERNEL32|USER32|GDI32|COMCTL32|comdlg32|msvcrt|ADVAPI32|SHELL32)\.dll$')
  [ -z "$other" ] && return 0
  echo "  unexpected DLLs: $other"
  return 1
}
exports_of() { $objdump -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF; next} on && !/^\t\[/ {on=0}' | sort; }
dll_has_imports() {
  local missing; missing=$(comm -23 <(echo "$expected") <(exports_of "$dll"))
  [ -z "$missing" ] && return 0
  echo "  not exported by $dll: $missing"
  return 1
}
has_version() {
  local text; text=$(strings -el "$exe")
  grep -qx "1.5.2.0" <<<"$text" && grep -qx "KIVO Vintrax V1.5.2" <<<"$text" && grep -qx "KIVO Vintrax" <<<"$text"
}
has_manifest() {
  local text; text=$(strings -a "$exe")
  grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$(tr -s ' \n' ' ' <<<"$text")" &&
    grep -q 'level="asInvoker"' <<<"$text" && grep -q '<dpiAware' <<<"$text"
}

check "KIVO_Vintrax.exe is a PE32 image for Intel 80386" bash -c "file -b '$exe' | grep -q '^PE32 executable (GUI) Intel 80386'"
check "KIVO_Vintrax.exe is a GUI program (subsystem 2)" grep -qE '^Subsystem[[:space:]]+00000002' <<<"$dump"
check "KIVO_Vintrax.exe imports exactly the twelve exports from Quillon.dll, by name" same_imports
check "KIVO_Vintrax.exe needs no runtime DLL (runtime linked statically)" no_runtime_dlls
check "KIVO_Vintrax.exe imports only Quillon.dll and system DLLs" only_system_dlls
if [ -n "$dll" ]; then
  check "Quillon.dll exports every name KIVO_Vintrax.exe imports" dll_has_imports
fi
check "KIVO_Vintrax.exe carries version 1.5.2.0, its product name and description" has_version
check "KIVO_Vintrax.exe carries its manifest (common controls 6, asInvoker, DPI aware)" has_manifest
exit $((failed > 0))
