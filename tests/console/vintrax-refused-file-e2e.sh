#!/usr/bin/env bash
# A firmware file that the loader refuses never reaches a device: `vintrax
# program` and `vintrax verify`, in both pacings, on one port and on two, end
# with exit 1 and the loader's account naming the line, their JSON records
# say "failed" at "Loading file", and the simulated devices' own traces show
# no byte from the host; `vintrax info` names the same line. The file is the
# example firmware with the type of its third line damaged from S2 into S8
# (an S-record's checksum does not cover its type).
#
#   vintrax-refused-file-e2e.sh DEVSIM VINTRAX FIRMWARE
#
# Exits 0 when every check holds.
set -u
devsim=$1 vintrax=$2 firmware=$3
here=$(cd "$(dirname "$0")" && pwd)
unset QUILLON_ID_CODE
for variable in $(env | sed -n 's/^\(QUILLON_COM[0-9]*\)=.*/\1/p'); do unset "$variable"; done

. "$here/../../scripts/lib/devsim.sh"
work=$(devsim_scratch vintrax-refused) || exit 3
devsim_program=$devsim
devsim_dir=$work
trap 'devsim_stop_all; rm -rf "$work"' EXIT
fail() { echo "vintrax-refused-file-e2e: FAILED: $*" >&2; exit 1; }

bad=$work/damaged.mot
sed '3s/^S2/S8/' "$firmware" >"$bad"
[ "$(sed -n 3p "$bad" | cut -c1-2)" = S8 ] || exit 3
reason="$bad, line 3: the count 0x24 does not fit an S8 record"

for n in 37 38; do
  devsim_start "devsim$n" "$work/com$n" --processor 3 --flash-out "$work/flash$n.bin" --trace "$work/trace$n.txt" ||
    exit 3
  export "QUILLON_COM$n=$work/com$n"
done

# run NAME ARGS...: vintrax ARGS, its output in $work/NAME.*; checks exit 1,
# the account of the refusal and the records of PORTS.
run() {
  local name=$1; shift
  timeout --kill-after=10 60 "$vintrax" "$@" --json "$work/$name.json" >"$work/$name.out" 2>"$work/$name.err"
  local status=$?
  echo "--- vintrax $* (exit $status):"; cat "$work/$name.out" "$work/$name.err"
  [ "$status" = 1 ] || fail "$name: exit $status, expected 1"
  [ -s "$work/$name.out" ] && fail "$name: a pass's log was printed"
  grep -qF "vintrax: $reason" "$work/$name.err" || fail "$name: the refusal does not name line 3"
  [ "$(grep -cF "$reason" "$work/$name.err")" = 1 ] || fail "$name: the refusal is not said once"
  jq -e 'length > 0 and all(.[]; .result == "failed" and .failed_step == "Loading file")' "$work/$name.json" \
    >/dev/null || fail "$name: the records do not say failed at Loading file"
  jq -e 'all(.[]; .failed_call == "KVBOOT_ReadFile" and .status == -102 and .status_name == "ERR_CHECKSUM")' \
    "$work/$name.json" >/dev/null || fail "$name: the records do not name the load's call and its status"
}

run program program "$bad" --port 37
run program-fast program "$bad" --port 37 --fast
run verify verify "$bad" --port 37
run verify-fast verify "$bad" --port 37 --fast
run two-ports program "$bad" --port 37 --port 38
run two-ports-fast verify "$bad" --port 37 --port 38 --fast
[ "$(jq length "$work/two-ports.json")" = 2 ] || fail "not a record per port"

timeout 60 "$vintrax" info "$bad" >"$work/info.out" 2>"$work/info.err"
status=$?
[ "$status" = 1 ] || fail "info: exit $status, expected 1"
grep -qF "vintrax: $reason" "$work/info.err" || fail "info does not give the same account"

devsim_stop_all
for n in 37 38; do
  echo "--- the trace of device $n:"; cat "$work/trace$n.txt"
  grep -q 'host->dev' "$work/trace$n.txt" && fail "device $n saw bytes from the host"
  [ "$(tr -d '\377' <"$work/flash$n.bin" | wc -c)" = 0 ] || fail "the flash of device $n is not blank"
done
echo "vintrax-refused-file-e2e: OK"
exit 0
