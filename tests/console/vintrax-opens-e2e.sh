#!/usr/bin/env bash
# `vintrax program --history --serial-from-history` reads the firmware file
# once and writes no copy of it: under strace, each vintrax process (the pass
# on one port; on two ports the parent and each child) opens the file once,
# and the processes make no file but the history's and the --json record's.
# The device gets the file with the number the history handed out, and the
# record holds the digest of the file.
#
#   vintrax-opens-e2e.sh DEVSIM VINTRAX FIRMWARE
#
# Exits 0 when every check holds, 77 (skipped) without strace.
set -u
devsim=$1 vintrax=$2 firmware=$3
here=$(cd "$(dirname "$0")" && pwd)
command -v strace >/dev/null || { echo "vintrax-opens-e2e: no strace; skipped"; exit 77; }
unset QUILLON_ID_CODE QUILLON_TRACE VINTRAX_HISTORY
for variable in $(env | sed -n 's/^\(QUILLON_COM[0-9]*\)=.*/\1/p'); do unset "$variable"; done

work=$(mktemp -d "${TMPDIR:-/tmp}/vintrax-opens.XXXXXX") || exit 3
. "$here/../../scripts/lib/devsim.sh"
devsim_program=$devsim
devsim_dir=$work
trap 'devsim_stop_all; rm -rf "$work"' EXIT
fail() { echo "vintrax-opens-e2e: FAILED: $*" >&2; exit 1; }

fw=$work/fw.mot
cp "$firmware" "$fw"
digest=$(sha256sum "$fw" | cut -d' ' -f1)
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

# run NAME PORTS...: the pass on PORTS under strace; checks its opens and
# what it made, its record and each device's flash.
run() {
  local name=$1; shift
  local ports=() n
  for n in "$@"; do
    devsim_start "$name$n" "$work/$name-com$n" --processor 3 --flash-out "$work/$name-flash$n.bin" || exit 3
    export "QUILLON_COM$n=$work/$name-com$n"
    ports+=(--port "$n")
  done
  timeout --kill-after=10 120 strace -f -qq -o "$work/$name.strace" \
    -e trace=open,openat,creat,rename,renameat,renameat2,link,linkat,mkdir,mkdirat \
    "$vintrax" program "$fw" "${ports[@]}" --fast --history "$work/h.db" --serial-from-history \
    --serial-at 0x0FF800 --serial-format dec:6 --serial-start 1000 --json "$work/$name.json" \
    >"$work/$name.out" 2>"$work/$name.err"
  local status=$?
  echo "--- $name (exit $status):"; cat "$work/$name.out" "$work/$name.err"
  [ "$status" = 0 ] || fail "$name: exit $status"
  for n in "$@"; do devsim_stop "$name$n"; done

  # Every process that opened the file opened it once.
  grep -F "\"$fw\"" "$work/$name.strace" >"$work/$name.opens"
  echo "opens of the firmware file:"; cat "$work/$name.opens"
  local processes; processes=$(cut -d' ' -f1 "$work/$name.opens" | sort -u | wc -l)
  [ "$processes" = $(($# == 1 ? 1 : $# + 1)) ] || fail "$name: $processes processes opened the file"
  local most; most=$(cut -d' ' -f1 "$work/$name.opens" | sort | uniq -c | sort -rn | awk 'NR == 1 { print $1 }')
  [ "$most" = 1 ] || fail "$name: a process opened the firmware file $most times (at most twice allowed, once expected)"
  # Nothing made but the history (and its journals) and the record.
  grep -E 'O_CREAT|creat\(|rename|link\(|linkat\(|mkdir' "$work/$name.strace" |
    grep -v -E "\"$work/h\.db|\"$work/\.?$name\.json|\"/dev/|\"/proc/" >"$work/$name.made"
  [ -s "$work/$name.made" ] && { cat "$work/$name.made"; fail "$name: a file was made besides the history and the record"; }
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$name: the temporary folder holds $(ls -A "$TMPDIR")"

  jq -e --arg d "$digest" 'all(.[]; .result == "success" and .file_sha256 == $d)' "$work/$name.json" >/dev/null ||
    fail "$name: the records do not say success with the file's digest"
  for n in "$@"; do
    local flash=$work/$name-flash$n.bin serial
    serial=$(jq -r --arg p "COM$n" '.[] | select(.port == $p) | .serial' "$work/$name.json")
    [ "$(dd if="$flash" bs=1 skip=$((0x0FF800 - 0x080000)) count=6 2>/dev/null)" = "$serial" ] ||
      fail "$name: COM$n's flash does not hold $serial at 0x0FF800"
    # Everywhere else the file's bytes, and 0xFF outside them.
    srec_cat "$fw" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o "$work/expected.bin" -binary || exit 3
    printf '%s' "$serial" | dd of="$work/expected.bin" bs=1 seek=$((0x0FF800 - 0x080000)) conv=notrunc 2>/dev/null
    cmp -s "$flash" "$work/expected.bin" || fail "$name: COM$n's flash is not the file with its number"
  done
}

run one 39
run two 39 40
echo "vintrax-opens-e2e: OK"
