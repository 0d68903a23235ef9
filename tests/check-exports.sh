#!/usr/bin/env bash
# Checks the export tables of the three libraries: exactly the 22 functions of
# the public header, by their plain names, and nothing else; the i686 DLL is a
# 32-bit PE image; both DLLs carry their version resource.
#   tests/check-exports.sh <libquillon.so> <i686 Quillon.dll> <x86_64 Quillon.dll>
# Prints one PASS/FAIL line per check and exits non-zero when one failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
so=$1 dll32=$2 dll64=$3
failed=0
check() {  # name, then a command that must succeed
  local name=$1; shift
  if "$@"; then echo "PASS $name"; else echo "FAIL $name"; failed=$((failed + 1)); fi
}

expected=$(sed -n 's/^QUILLON_API int \([A-Za-z_]*\)(.*/\1/p' "$here/../flasher/Quillon.h" | sort)
same_names() {  # label, actual list
  local label=$1 actual=$2
  if [ "$(echo "$expected" | wc -l)" -ne 22 ]; then echo "  header declares $(echo "$expected" | wc -l) exports"; return 1; fi
  if [ "$actual" != "$expected" ]; then
    echo "  $label differs from the header:"; diff <(echo "$expected") <(echo "$actual") | sed 's/^/    /'
    return 1
  fi
}
pe_exports() {  # the names of a PE export table
  x86_64-w64-mingw32-objdump -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $NF; next} on && !/^\t\[/ {on=0}' | sort
}
has_version() {  # UTF-16 strings of the version resource
  local text; text=$(strings -el "$1")
  grep -qx "1.6.2.0" <<<"$text" && grep -qx "with fix baud possible" <<<"$text"
}

check "libquillon.so exports exactly the 22 names" \
  same_names "libquillon.so" "$(nm -D --defined-only "$so" | awk '{print $3}' | sort)"
check "i686 Quillon.dll exports exactly the 22 undecorated names" same_names "i686 DLL" "$(pe_exports "$dll32")"
check "x86_64 Quillon.dll exports exactly the 22 names" same_names "x86_64 DLL" "$(pe_exports "$dll64")"
check "i686 Quillon.dll is a PE32 image" bash -c "file -b '$dll32' | grep -q '^PE32 executable (DLL).*Intel 80386'"
check "x86_64 Quillon.dll is a PE32+ image" bash -c "file -b '$dll64' | grep -q '^PE32+ executable (DLL).*x86-64'"
check "i686 Quillon.dll carries version 1.6.2.0 and its comment" has_version "$dll32"
check "x86_64 Quillon.dll carries version 1.6.2.0 and its comment" has_version "$dll64"
exit $((failed > 0))
