#!/usr/bin/env bash
# vintrax read, erase, blank-check and program --preverify in real time
# against vintrax-devsim on a pseudo-terminal (ports 70 to 79).
#
#   vintrax-flash-commands-e2e.sh CASE DEVSIM VINTRAX FIRMWARE LINK_DIR
#
# CASE  read-srec   a device that holds FIRMWARE: `read --fast` of its whole
#                    flash into S-records; srec_cat reads them, and they give
#                    the device's whole flash (its --flash-out dump), with an
#                    S8 end record; exit 0
#       read-ihex    the same into Intel HEX, with type 04 records
#       read-raw     `read --fast --range 0F0000:0FFFFF` into a raw file: the
#                    flash's top 64 KiB
#       interrupt-read   SIGINT while the pages are read: exit 1, "vintrax:
#                    interrupted", no new file and the old one as it was,
#                    the device reset (it answers in application mode), the
#                    port given back as it was found
#       erase-all    a device that holds FIRMWARE: `erase --all`, then
#                    `blank-check` of the top 64 KiB (exit 0) and the device's
#                    whole flash blank
#       preverify    a blank device: `program --preverify` (the flash then
#                    holds the file), `blank-check` of the top 64 KiB (exit
#                    1, saying where), and `program --preverify` again:
#                    "already holds the file", and the device's trace shows
#                    no block erase and no page program in that last pass
#       two-ports    `erase --block 0FF000` and `blank-check --range
#                    0FF000:0FFFFF` on two devices at once, the second
#                    ignoring the erase of block 0: exit 1, the summary and
#                    the records name the second port's failure, the first
#                    port's block reads blank; both ports given back
# TTY_STATE names the tool that reads a port's exclusive mode and settings.
set -u
case_name=$1 devsim=$2 vintrax=$3 firmware=$4 link_dir=$5
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "vintrax-flash-commands-e2e ($case_name): FAILED: $*" >&2; exit 1; }

case "$case_name" in
  read-srec) port=70 ;;
  interrupt-read) port=71 ;;
  erase-all) port=72 ;;
  two-ports) port=73 port2=74 ;;
  read-ihex) port=75 ;;
  read-raw) port=76 ;;
  preverify) port=77 ;;
  *) echo "vintrax-flash-commands-e2e: unknown case $case_name" >&2; exit 2 ;;
esac
unset QUILLON_ID_CODE QUILLON_TRACE
[ -n "${TTY_STATE:-}" ] || { echo "TTY_STATE must name the tty-state tool" >&2; exit 2; }
link=$link_dir/com$port
. "$here/../../scripts/lib/devsim.sh"
. "$here/../../scripts/lib/wait.sh"
work=$(devsim_scratch vintrax-flash-commands) || exit 3
flash=$work/flash.bin
devsim_program=$devsim
devsim_dir=$work
# The device traces into the scratch folder (in memory); LINK.trace leads to
# it while the case runs and keeps a copy of it afterwards.
mkdir -p "$link_dir"
rm -f "$link.trace"
ln -s "$work/device.trace" "$link.trace"
keep_trace() { [ -L "$link.trace" ] && rm -f "$link.trace" && cp "$work/device.trace" "$link.trace"; }
trap 'devsim_stop_all; keep_trace; rm -rf "$work"' EXIT
options=(--processor 3 --flash-out "$flash" --trace "$work/device.trace")
[ "$case_name" = preverify ] || options+=(--flash-in "$firmware")
devsim_start devsim "$link" "${options[@]}" || exit 3
port_before=$("$TTY_STATE" "$link") || fail "tty-state: cannot read the port"
if [ "$case_name" = two-ports ]; then
  link2=$link_dir/com$port2
  devsim_start devsim2 "$link2" --processor 3 --flash-in "$firmware" --erase-ignored-block 0 || exit 3
fi

run_vintrax() {
  env "QUILLON_COM$port=$link" timeout --kill-after=10 240 "$vintrax" "$@" --port "$port" >>"$work/out" 2>>"$work/err"
}
port_given_back() {
  local after; after=$("$TTY_STATE" "$link") || fail "tty-state: cannot read the port after the command"
  grep -qx 'exclusive 0' <<<"$after" || fail "the port is still in exclusive mode"
  [ "$(grep settings <<<"$port_before")" = "$(grep settings <<<"$after")" ] || fail "the port's settings were not restored"
}
answers_in_application_mode() {
  run_vintrax param read "$work/probe.bin" || fail "the device does not answer in application mode: $(cat "$work/err")"
}
# The device's whole flash as it is now (its dump on SIGUSR1, which its
# trace tells once the file is written).
device_flash() {
  local dumps; dumps=$(wait_count "$link.trace" '  flash written to ')
  rm -f "$flash"
  kill -USR1 "$(devsim_pid devsim)"
  wait_for_lines "$link.trace" '  flash written to ' $((dumps + 1)) 30 || fail "the device did not dump its flash"
  [ -s "$flash" ] || fail "the device's dump is empty"
}

case "$case_name" in
  read-srec)
    run_vintrax read --out "$work/flash.mot" --fast || fail "read into S-records: exit $?; $(cat "$work/err")"
    port_given_back
    device_flash
    srec_cat "$work/flash.mot" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o "$work/from-srec.bin" -binary ||
      fail "srec_cat cannot read the S-records"
    cmp "$flash" "$work/from-srec.bin" || fail "the S-records are not the device's flash"
    grep -q "^S8" "$work/flash.mot" || fail "no S8 end record"
    ;;
  read-ihex)
    run_vintrax read --out "$work/flash.hex" --fast || fail "read into Intel HEX: exit $?; $(cat "$work/err")"
    port_given_back
    device_flash
    srec_cat "$work/flash.hex" -intel -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o "$work/from-hex.bin" -binary ||
      fail "srec_cat cannot read the Intel HEX"
    cmp "$flash" "$work/from-hex.bin" || fail "the Intel HEX is not the device's flash"
    grep -q "^:02000004" "$work/flash.hex" || fail "no type 04 record"
    ;;
  read-raw)
    run_vintrax read --out "$work/read.bin" --fast --range 0F0000:0x0FFFFF || fail "read raw: exit $?; $(cat "$work/err")"
    port_given_back
    device_flash
    cmp <(tail -c 65536 "$flash") "$work/read.bin" || fail "the raw file is not the device's top 64 KiB"
    ;;
  interrupt-read)
    printf 'the old file' >"$work/old.mot"
    env "QUILLON_COM$port=$link" "$vintrax" read --out "$work/old.mot" --port "$port" >"$work/out" 2>"$work/err" &
    pid=$!
    wait_for_line "$work/out" "^Read flash memory\.\.\." 120 $pid || { kill -KILL $pid; fail "the read never began"; }
    # Well into the pages: the device has answered a few page reads.
    reads=$(wait_count "$link.trace" 'page read')
    wait_for_lines "$link.trace" 'page read' $((reads + 8)) 60 $pid || { kill -KILL $pid; fail "no pages were read"; }
    kill -INT $pid
    wait_for_exit $pid 60 || { kill -KILL $pid; fail "vintrax still runs 60 s after the signal"; }
    wait $pid
    status=$?
    cat "$work/out" "$work/err"
    [ "$status" = 1 ] || fail "exit code $status, expected 1"
    grep -q "vintrax: interrupted" "$work/err" || fail "the interrupt was not said"
    [ "$(cat "$work/old.mot")" = "the old file" ] || fail "the old file was changed"
    [ "$(ls -A "$work" | grep -c 'old.mot')" = 1 ] || fail "a temporary file was left: $(ls -A "$work")"
    port_given_back
    answers_in_application_mode
    ;;
  erase-all)
    run_vintrax erase --all --fast || fail "erase --all: exit $?; $(cat "$work/err")"
    run_vintrax blank-check --fast --range 0F0000:0FFFFF || fail "blank-check after the erase: exit $?; $(cat "$work/err")"
    port_given_back
    device_flash
    cmp -s "$flash" <(head -c 524288 /dev/zero | tr '\0' '\377') || fail "the flash is not blank after erase --all"
    ;;
  preverify)
    run_vintrax program "$firmware" --preverify --fast || fail "program --preverify: exit $?; $(cat "$work/err")"
    run_vintrax blank-check --fast --range 0F0000:0FFFFF && fail "blank-check of a programmed flash ended in 0"
    grep -q "hold data; the first byte that is not 0xFF is at" "$work/err" || fail "blank-check did not say where"
    before=$(wc -l <"$link.trace")
    run_vintrax program "$firmware" --preverify --fast --json "$work/run.json" ||
      fail "program --preverify again: exit $?; $(cat "$work/err")"
    tail -n +"$((before + 1))" "$link.trace" >"$work/last.trace"
    grep -q "page read" "$work/last.trace" || fail "the last pass read no page"
    grep -q "block erase\|page program" "$work/last.trace" && fail "the last pass erased or programmed"
    grep -q "The device already holds the file" "$work/out" || fail "the pass did not say that the device holds the file"
    jq -e '.[0].preverified == "identical" and .[0].result == "success" and .[0].pages_written == 0' "$work/run.json" \
      >/dev/null || fail "the record: $(cat "$work/run.json")"
    port_given_back
    device_flash
    cmp -s "$flash" <(srec_cat "$firmware" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o - -binary) ||
      fail "the flash does not hold the file"
    ;;
  two-ports)
    both=(env "QUILLON_COM$port=$link" "QUILLON_COM$port2=$link2" timeout --kill-after=10 240 "$vintrax")
    "${both[@]}" erase --port "$port" --port "$port2" --block 0FF000 --fast --json "$work/erase.json" \
      >"$work/out" 2>"$work/err"
    status=$?
    cat "$work/out" "$work/err"
    [ "$status" = 1 ] || fail "erase on two ports: exit $status, expected 1"
    grep -q "^Failed: COM$port2\$" "$work/out" || fail "the summary does not name COM$port2 alone"
    jq -e --arg a "COM$port" --arg b "COM$port2" '
        (.[] | select(.port == $a) | .operation == "erase" and .result == "success") and
        (.[] | select(.port == $b) | .result == "failed" and .failed_call == "KVBOOT_Erase" and .status == -124)' \
      "$work/erase.json" >/dev/null || fail "the records: $(cat "$work/erase.json")"
    "${both[@]}" blank-check --port "$port" --port "$port2" --range 0FF000:0FFFFF --fast >"$work/out" 2>"$work/err"
    status=$?
    cat "$work/out" "$work/err"
    [ "$status" = 1 ] || fail "blank-check on two ports: exit $status, expected 1"
    grep -q "^Failed: COM$port2\$" "$work/out" || fail "blank-check's summary does not name COM$port2 alone"
    port_given_back
    after2=$("$TTY_STATE" "$link2") || fail "tty-state: cannot read the second port"
    grep -qx 'exclusive 0' <<<"$after2" || fail "the second port is still in exclusive mode"
    ;;
esac
echo "vintrax-flash-commands-e2e ($case_name): OK"
