#!/usr/bin/env bash
# `vintrax program` on several simulated devices at once, in real time: each
# device is a vintrax-devsim on a pseudo-terminal, the pass runs with one
# child process per port, and its printed logs, summary table, JSON records,
# exit code and every device's flash are checked.
#
#   vintrax-multi-e2e.sh CASE DEVSIM VINTRAX FIRMWARE [--wine]
#
# CASE        four-good     four good devices: exit 0, every flash holds the file
#             two-fail      four devices, COM32's ID code differs and COM33's line
#                           goes dead in the middle of the write: exit 1, exactly
#                           those two named as failed with their steps, their
#                           records naming the failed call and its status, the
#                           other two programmed
#             dead-port     /dev/null among the ports: refused with exit 2; then
#                           two good devices and a port with nothing behind it:
#                           exit 1, only that port failed
#             killed-child  three devices; the child process of COM32 is killed
#                           during the write: exit 1, COM32 failed without its
#                           box, the other two programmed
#             interrupt     two devices; SIGINT to vintrax during the write: exit 1
#                           within seconds, both interrupted after their error
#                           box, both devices reset and answering in
#                           application mode, both ports given back, no child
#                           left
#             hangup, quit  the same with SIGHUP and SIGQUIT
#             second-signal two SIGINTs: each child abandons its pass without the
#                           reset and says so, exit 130, both ports given back
#                           all the same, the records replaced
#             parent-killed vintrax itself killed (SIGKILL) during the write: each
#                           child acts once, as on one interrupt: its device
#                           reset, its port given back; the record file holds
#                           the provisional records, no earlier success
#             dumb-terminal two devices, COM32's ID code differs and its boot
#                           loader's version text clears the screen; vintrax
#                           --verbose on a pseudo-terminal with TERM=dumb: no
#                           cursor control and no control byte but the line
#                           ends, progress as lines, COM32's trace lines and
#                           messages in their places among its log lines, the
#                           version shown as \xHH in the log and the record
#             serial        three devices, --serial-start 1000 --serial-format dec:6:
#                           each flash holds the file and 001000, 001001, 001002
#                           at 0x0FF800, in the order of the ports, each log
#                           line and record names its number
#             preverify     two devices that already hold the file, --preverify and
#                           --history: neither device erased nor written, both
#                           JSON records and both history rows say identical
#                           and 0 pages written
#             fast          two devices, one behind 16 ms of adapter latency, with
#                           --fast: both programmed, both records say "fast"
#             intel-hex     two devices and the firmware as Intel HEX: with
#                           --format srec the parent refuses the file before it
#                           starts a child (exit 1, said once, both records
#                           failed at "Loading file", no byte on either line,
#                           flashes blank); with auto both are programmed: the
#                           children take the format the command resolved
#             trace         three devices and --trace traces (a folder): each child
#                           traces its own line into traces/COMn.txt, showing its
#                           own port and as many page program commands as its
#                           device's trace; traces/COM33.txt is a folder, so
#                           COM33 alone runs without a trace, warned about once;
#                           every port succeeds; then --trace line.txt (no
#                           folder) and --trace /dev/full: one warning each, no
#                           file made beside them, every port succeeds; then
#                           QUILLON_TRACE=inherited.txt, no --trace, on two
#                           ports: inherited-COM31.txt and inherited-COM32.txt
# FIRMWARE    the example firmware (M16C/62P, 18212 bytes)
# --wine      VINTRAX is vintrax.exe, run under Wine in $WINEPREFIX; the devices
#             are its dosdevices/comN links (four-good and two-fail only)
# Natively every case also checks with tty-state ($TTY_STATE) that each
# port is given back as it was found: not exclusive, its settings as before.
# Exits 0 when every check holds.
set -u
case_name=$1 devsim=$2 vintrax=$3 firmware=$4
wine=0
[ "${5:-}" = --wine ] && wine=1
here=$(cd "$(dirname "$0")" && pwd)
# The file as vintrax sees and records it.
shown_firmware=$firmware
if [ "$wine" = 1 ]; then
  case "$case_name" in four-good|two-fail) ;; *) echo "vintrax-multi-e2e: $case_name is not a Wine case" >&2; exit 2 ;; esac
  bash "$here/../wine/boot-prefix.sh" || exit 3
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml,winemenubuilder.exe="}
  shown_firmware=Z:$firmware
fi
base=$((0x080000))
unset QUILLON_ID_CODE
for variable in $(env | sed -n 's/^\(QUILLON_COM[0-9]*\)=.*/\1/p'); do unset "$variable"; done

# On a failure the devices' traces are kept for a look.
fail() {
  echo "vintrax-multi-e2e ($case_name): FAILED: $*" >&2
  local kept="${TMPDIR:-/tmp}/vintrax-multi-e2e-$case_name-traces"
  rm -rf "$kept" && mkdir -p "$kept" && cp "$work"/trace*.txt "$kept"/ 2>/dev/null &&
    echo "vintrax-multi-e2e: the devices' traces are in $kept" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vintrax-multi-e2e.XXXXXX") || exit 3
. "$here/../../scripts/lib/devsim.sh"
devsim_program=$devsim
devsim_dir=$work
vintrax_pid=
cleanup() {
  [ -n "$vintrax_pid" ] && kill -KILL "$vintrax_pid" 2>/dev/null
  devsim_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

# link_of N: where device N's pty link goes.
link_of() {
  if [ "$wine" = 1 ]; then echo "$WINEPREFIX/dosdevices/com$1"; else echo "$work/com$1"; fi
}
# device_of N: the device path vintrax records for port N.
device_of() {
  if [ "$wine" = 1 ]; then echo "\\\\.\\COM$1"; else echo "$work/com$1"; fi
}

# start_device N [devsim options...]: device N on its link, QUILLON_COMN set,
# and (natively) the port's state as the pass finds it.
declare -A port_before=()
started=()
start_device() {
  local n=$1; shift
  local link; link=$(link_of "$n")
  [ "$wine" = 0 ] || wine_port_usable "$link" || exit 3
  devsim_start "devsim$n" "$link" --processor 3 --flash-out "$work/flash$n.bin" --trace "$work/trace$n.txt" "$@" ||
    exit 3
  export "QUILLON_COM$n=$link"
  started+=("$n")
  if [ "$wine" = 0 ]; then
    [ -n "${TTY_STATE:-}" ] || { echo "vintrax-multi-e2e: TTY_STATE must name the tty-state tool" >&2; exit 2; }
    port_before[$n]=$("$TTY_STATE" "$link") || fail "tty-state: cannot read COM$n before the pass"
  fi
}

# ports_given_back [N...]: each port (default: every device started) is not
# exclusive and has the settings it had before the pass.
ports_given_back() {
  [ "$wine" = 0 ] || return 0
  local n after
  for n in "${@:-${started[@]}}"; do
    after=$("$TTY_STATE" "$(link_of "$n")") || fail "tty-state: cannot read COM$n after the pass"
    grep -qx 'exclusive 0' <<<"$after" || fail "COM$n is still in exclusive mode"
    [ "$(grep settings <<<"${port_before[$n]}")" = "$(grep settings <<<"$after")" ] ||
      fail "COM$n's settings were not restored: ${port_before[$n]} / $after"
  done
}

# answer_in_application_mode N...: each device runs its application again.
answer_in_application_mode() {
  [ "$wine" = 0 ] || return 0
  local n
  for n in "$@"; do
    timeout --kill-after=10 60 "$vintrax" param read "$work/probe$n.bin" --port "$n" >"$work/probe.out" 2>&1 ||
      { cat "$work/probe.out"; fail "device $n does not answer in application mode"; }
  done
}

# The one-port log of a pass on COMn up to the failing step and its error line.
head_log() {
  printf '%s\n' "-------" "Try to open device..." "Device found on COM$1:" "Try to open boot connection..." \
    "Initialize boot connection..." "Boot connection successfully established on COM$1:" "Boot monitor VER.1.00" \
    "Check processor ID..."
}
# With --fast the write line counts the file's pages already blank after the
# erase: the demo firmware has none of its 73 pages blank.
write_line="Write to flash memory..."
loaded_log() {
  printf '%s\n' "ID check ok." "Loading file..." "File successfully loaded." "Program length: 18212 Bytes" \
    "Erase flash memory..." "$write_line"
}
error_box() { printf '%s\n' "ERROR: An error occured!" " See the log for more information."; }
success_log() {
  head_log "$1"; loaded_log
  printf '%s\n' "Verify flash memory..." "Flash memory successfully written." "Close boot connection and reset device..." \
    "Connection closed." "Success: Flash memory successfully written."
}

# check_log PORT EXPECTED: the lines printed with "COMn| " in front, progress
# left out, are the one-port log.
check_log() {
  local got; got=$(sed -n "s/^COM$1| //p" "$work/stdout" | grep -v '^progress: ')
  if [ "$got" != "$2" ]; then
    diff <(echo "$2") <(echo "$got") >&2
    fail "the log of COM$1 differs from the run's (expected < > printed)"
  fi
}

# check_record PORT RESULT FAILED_STEP: the JSON record of COMn.
check_record() {
  local port=COM$1 result=$2 step=$3
  local record; record=$(jq -c --arg p "$port" '.[] | select(.port == $p)' "$work/run.json")
  [ -n "$record" ] || fail "no JSON record for $port"
  jq -e --arg r "$result" '.result == $r' <<<"$record" >/dev/null || fail "$port: result is not $result: $record"
  if [ -z "$step" ]; then
    jq -e '.failed_step == null' <<<"$record" >/dev/null || fail "$port: a failed step in $record"
  else
    jq -e --arg s "$step" '.failed_step == $s' <<<"$record" >/dev/null || fail "$port: failed step not \"$step\": $record"
  fi
  jq -e --arg f "$shown_firmware" '.file == $f and .processor == "M16P" and .operation == "program"' <<<"$record" >/dev/null ||
    fail "$port: file or processor wrong: $record"
  jq -e '(.start | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z$")) and
         (.end | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z$")) and
         .duration_s >= 0 and .end >= .start' <<<"$record" >/dev/null || fail "$port: times wrong: $record"
  if [ "$result" = success ]; then
    jq -e --argjson l "${program_length:-18212}" '.program_length == $l and .boot_version == "VER.1.00" and .box_caption == "Success" and
           .box_text == "Flash memory successfully written." and .remark == null and .duration_s > 1' \
      <<<"$record" >/dev/null || fail "$port: success record incomplete: $record"
    jq -e '.failed_call == null and .status == 0 and .status_name == "success"' <<<"$record" >/dev/null ||
      fail "$port: a success record names a failed call or a status other than 0: $record"
  fi
}

# check_row PORT RESULT STEP: the summary's row of COMn.
check_row() {
  local step=${3:--}
  grep -Eq "^  COM$1 +$2 +[0-9]+\.[0-9] s  $step( |$)" "$work/stdout" ||
    fail "the summary has no row \"COM$1 $2 ... $step\""
}

expected=$work/expected.bin
srec_cat "$firmware" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o "$expected" -binary || exit 3
flash_holds_file() { cmp -s "$expected" "$work/flash$1.bin"; }
# Each device writes its flash file when it is stopped; the ports are
# checked before, while the devices' links still stand.
flashes() {
  ports_given_back
  devsim_stop_all
}

# run_vintrax ARGS...: vintrax program FIRMWARE ARGS --json run.json, in the
# background; under Wine with the paths as Wine sees them.
run_vintrax() {
  if [ "$wine" = 1 ]; then
    timeout --kill-after=10 480 wine "$vintrax" program "$shown_firmware" "$@" --json "Z:$work/run.json" \
      >"$work/stdout.crlf" 2>"$work/stderr.crlf" &
  else
    timeout --kill-after=10 240 "$vintrax" program "$firmware" "$@" --json "$work/run.json" \
      >"$work/stdout" 2>"$work/stderr" &
  fi
  vintrax_pid=$!
}
wait_vintrax() {
  wait "$vintrax_pid"
  status=$?
  vintrax_pid=
  if [ "$wine" = 1 ]; then
    tr -d '\r' <"$work/stdout.crlf" >"$work/stdout"
    tr -d '\r' <"$work/stderr.crlf" >"$work/stderr"
  fi
  echo "--- vintrax printed (exit $status):"; cat "$work/stdout"
  echo "--- on standard error:"; cat "$work/stderr"
  echo "--- JSON:"; cat "$work/run.json" 2>/dev/null; echo "---"
  # A refused command line writes no record.
  [ "$status" = 2 ] && { [ -e "$work/run.json" ] && fail "a refused command line wrote a record"; return 0; }
  jq -e 'type == "array"' "$work/run.json" >/dev/null || fail "the JSON file is no JSON array"
}
# The vintrax process (timeout's child).
vintrax_itself() { pgrep -P "$vintrax_pid" | head -1; }
# wait_for TEXT: until the printed log holds the line TEXT (60 s at most).
wait_for() {
  for _ in $(seq 600); do
    grep -qxF "$1" "$work/stdout" && return 0
    kill -0 "$vintrax_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "\"$1\" never came"
}
# writing_on_31_and_32: runs vintrax on ports 31 and 32 until both write;
# sets main (vintrax itself) and children (its two child processes).
writing_on_31_and_32() {
  run_vintrax --port 31 --port 32
  wait_for "COM31| Write to flash memory..."
  wait_for "COM32| Write to flash memory..."
  main=$(vintrax_itself)
  children=$(pgrep -P "$main" -f -- "--child-events")
  [ "$(echo "$children" | wc -w)" = 2 ] || fail "not two child processes: $children"
}

case "$case_name" in
  four-good)
    for n in 31 32 33 34; do start_device $n; done
    # Numbers, COMn and (natively) a path, in one command.
    third=$work/com33
    [ "$wine" = 1 ] && third=33
    run_vintrax --port 31 --port COM32 --port "$third" --port 34
    wait_vintrax
    [ "$status" = 0 ] || fail "exit code $status, expected 0"
    [ "$(jq length "$work/run.json")" = 4 ] || fail "not four records"
    for n in 31 32 33 34; do
      check_log $n "$(success_log $n)"
      check_record $n success ""
      check_row $n success
      jq -e --arg p COM$n --arg d "$(device_of $n)" '.[] | select(.port == $p) | .device == $d' "$work/run.json" \
        >/dev/null || fail "COM$n: device is not $(device_of $n)"
    done
    grep -qx "All 4 ports ended in the success box." "$work/stdout" || fail "no line saying all ports succeeded"
    grep -q '^COM[0-9]*| ' "$work/stderr" && fail "a child wrote on standard error"
    flashes
    for n in 31 32 33 34; do flash_holds_file $n || fail "the flash of COM$n differs from the file"; done
    ;;

  fast)
    # The answer-paced pacing reaches every child; one device behind 16 ms of
    # adapter latency.
    start_device 31
    start_device 32 --latency-ms 16
    run_vintrax --port 31 --port 32 --fast
    wait_vintrax
    [ "$status" = 0 ] || fail "exit code $status, expected 0"
    write_line="Write to flash memory... 0 of 73 pages already blank after the erase"
    for n in 31 32; do
      check_log $n "$(success_log $n)"
      jq -e --arg p COM$n '.[] | select(.port == $p) | .pages_written == 73 and .pages_skipped == 0' \
        "$work/run.json" >/dev/null || fail "COM$n: the record does not count 73 pages written, none left out"
      check_record $n success ""
      jq -e --arg p COM$n '.[] | select(.port == $p) | .pacing == "fast"' "$work/run.json" >/dev/null ||
        fail "COM$n: the record does not say the pass was answer-paced"
    done
    flashes
    for n in 31 32; do flash_holds_file $n || fail "the flash of COM$n differs from the file"; done
    ;;

  preverify)
    # Two boards that hold the file already: each child compares, finds it
    # there, and writes nothing; the parent records what each child told,
    # in the JSON and in the history alike. Ports 84 and 85.
    for n in 84 85; do start_device $n --flash-in "$firmware"; done
    run_vintrax --port 84 --port 85 --preverify --fast --history "$work/passes.db"
    wait_vintrax
    [ "$status" = 0 ] || fail "exit code $status, expected 0"
    for n in 84 85; do
      jq -e --arg p COM$n '.[] | select(.port == $p) | .result == "success" and .preverified == "identical" and
          .pages_written == 0 and .box_text == "The device already holds the file."' \
        "$work/run.json" >/dev/null || fail "COM$n: the record does not say identical with 0 pages written"
      grep -qx "COM$n| The device already holds the file: nothing to erase or write." "$work/stdout" ||
        fail "COM$n's log does not say that the device holds the file"
      grep -q "page read" "$work/trace$n.txt" || fail "COM$n's device was not read"
      grep -q "block erase\|page program" "$work/trace$n.txt" && fail "COM$n's device was erased or programmed"
    done
    timeout --kill-after=10 60 "$vintrax" history "$work/passes.db" --passes --json >"$work/history.json" 2>"$work/history.err" ||
      { cat "$work/history.err"; fail "vintrax history could not read the passes"; }
    cat "$work/history.json"
    for n in 84 85; do
      jq -e --arg p COM$n '[.passes[] | select(.port == $p)] | length == 1 and .[0].preverified == "identical" and .[0].pages_written == 0' \
        "$work/history.json" >/dev/null || fail "COM$n: the history row does not say identical with 0 pages written"
    done
    flashes
    for n in 84 85; do flash_holds_file $n || fail "the flash of COM$n differs from the file"; done
    ;;

  serial)
    # Each board its own serial number, in the order the passes start; the
    # file's bytes everywhere else. Ports 81 to 83.
    for n in 81 82 83; do start_device $n; done
    run_vintrax --port 81 --port 82 --port 83 --serial-at 0x0FF800 --serial-format dec:6 --serial-start 1000
    # The file's 18212 bytes and the number's 6, in a page of their own.
    program_length=18218
    wait_vintrax
    [ "$status" = 0 ] || fail "exit code $status, expected 0"
    i=0
    for n in 81 82 83; do
      number=$(printf '%06d' $((1000 + i)))
      i=$((i + 1))
      grep -qx "COM$n| Serial number $number at 0x0FF800" "$work/stdout" || fail "COM$n's log does not name $number"
      check_record $n success ""
      jq -e --arg p COM$n '.[] | select(.port == $p) | .pages_written == 74' "$work/run.json" >/dev/null ||
        fail "COM$n: the record does not count the number's page"
      jq -e --arg p COM$n --arg s "$number" '.[] | select(.port == $p) | .serial == $s and .serial_at == "0x0FF800"' \
        "$work/run.json" >/dev/null || fail "COM$n: the record does not hold $number"
      cp "$expected" "$work/expected$n.bin"
      printf '%s' "$number" | dd of="$work/expected$n.bin" bs=1 seek=$((0x0FF800 - base)) conv=notrunc status=none
    done
    flashes
    for n in 81 82 83; do
      cmp "$work/expected$n.bin" "$work/flash$n.bin" || fail "the flash of COM$n is not the file with its number"
    done
    ;;

  two-fail)
    start_device 31
    start_device 32 --id-code 01020304050607
    start_device 33 --dead-after 15000
    start_device 34
    run_vintrax --port 31 --port 32 --port 33 --port 34
    wait_vintrax
    [ "$status" = 1 ] || fail "exit code $status, expected 1"
    [ "$(jq length "$work/run.json")" = 4 ] || fail "not four records"
    check_log 31 "$(success_log 31)"
    check_log 34 "$(success_log 34)"
    check_log 32 "$(head_log 32; echo "[ERROR] ID check failed!"; error_box)"
    check_log 33 "$(head_log 33; loaded_log; echo "[ERROR] Could not write to flash memory!"; error_box)"
    check_record 31 success ""
    check_record 34 success ""
    check_record 32 failed "Check processor ID"
    check_record 33 failed "Write to flash memory"
    # Each failed record names the call that failed and its status, as the child's run told them.
    jq -e '.[] | select(.port == "COM32") | .failed_call == "KVBOOT_IDcheck" and .status == -115 and
           .status_name == "ERR_ID"' "$work/run.json" >/dev/null || fail "COM32's record does not name KVBOOT_IDcheck and -115"
    jq -e '.[] | select(.port == "COM33") | .failed_call == "KVBOOT_Program" and .status < 0 and
           (.status_name | startswith("ERR_"))' "$work/run.json" >/dev/null ||
      fail "COM33's record does not name KVBOOT_Program and its status"
    [ "$(jq -r '[.[] | select(.result != "success") | .port] | join(",")' "$work/run.json")" = "COM32,COM33" ] ||
      fail "the failed records are not exactly COM32 and COM33"
    check_row 31 success
    check_row 34 success
    check_row 32 failed "Check processor ID"
    check_row 33 failed "Write to flash memory"
    grep -qx "Failed: COM32, COM33" "$work/stdout" || fail "the summary does not name exactly COM32 and COM33 as failed"
    grep -q "^COM32| vintrax: KVBOOT_IDcheck failed with -115" "$work/stderr" || fail "COM32's cause not on standard error"
    grep -q "^COM33| vintrax: KVBOOT_Program failed" "$work/stderr" || fail "COM33's cause not on standard error"
    flashes
    flash_holds_file 31 || fail "the flash of COM31 differs from the file"
    flash_holds_file 34 || fail "the flash of COM34 differs from the file"
    [ "$(tr -d '\377' <"$work/flash32.bin" | wc -c)" = 7 ] || fail "COM32's flash was written after a rejected ID"
    flash_holds_file 33 && fail "COM33's flash holds the whole file although its line went dead"
    ;;

  dead-port)
    start_device 31
    start_device 32
    # A device that is no serial port is refused before anything starts.
    run_vintrax --port 31 --port /dev/null --port 32
    wait_vintrax
    [ "$status" = 2 ] || fail "exit code $status for /dev/null as a port, expected 2"
    grep -q "/dev/null is not a serial device" "$work/stderr" || fail "/dev/null is not refused as no serial device"
    # A port with nothing behind it fails on its own.
    export QUILLON_COM35=$work/unplugged
    run_vintrax --port 31 --port 35 --port 32
    wait_vintrax
    [ "$status" = 1 ] || fail "exit code $status, expected 1"
    dead=$(jq -r --arg d "$work/unplugged" '.[] | select(.device == $d) | .port' "$work/run.json")
    [ -n "$dead" ] || fail "no record for the unplugged port"
    check_record "${dead#COM}" failed "Initialize boot connection"
    check_record 31 success ""
    check_record 32 success ""
    grep -qx "Failed: $dead" "$work/stdout" || fail "the summary does not name $dead alone as failed"
    flashes
    flash_holds_file 31 || fail "the flash of COM31 differs from the file"
    flash_holds_file 32 || fail "the flash of COM32 differs from the file"
    ;;

  killed-child)
    for n in 31 32 33; do start_device $n; done
    run_vintrax --port 31 --port 32 --port 33
    wait_for "COM32| Write to flash memory..."
    child=$(pgrep -P "$(vintrax_itself)" -f -- "--port 32 --child-events")
    [ -n "$child" ] || fail "no child process for COM32"
    kill -KILL "$child"
    wait_vintrax
    [ "$status" = 1 ] || fail "exit code $status, expected 1"
    check_record 32 failed "Write to flash memory"
    jq -e '.[] | select(.port == "COM32") | .box_caption == null and (.remark | test("signal 9"))' "$work/run.json" \
      >/dev/null || fail "COM32's record does not say it ended without its box by signal 9"
    check_record 31 success ""
    check_record 33 success ""
    grep -qx "Failed: COM32" "$work/stdout" || fail "the summary does not name COM32 alone as failed"
    # A process killed outright gives nothing back; the others do.
    ports_given_back 31 33
    devsim_stop_all
    flash_holds_file 31 || fail "the flash of COM31 differs from the file"
    flash_holds_file 33 || fail "the flash of COM33 differs from the file"
    ;;

  interrupt|hangup|quit|second-signal)
    case "$case_name" in
      interrupt) signals=(INT) ;;
      hangup) signals=(HUP) ;;
      quit) signals=(QUIT) ;;
      second-signal) signals=(INT INT) ;;
    esac
    start_device 31
    start_device 32
    writing_on_31_and_32
    for signal in "${signals[@]}"; do kill -"$signal" "$main"; sleep 0.05; done
    sent=$(date +%s)
    wait_vintrax
    took=$(($(date +%s) - sent))
    expected_status=1
    [ "${#signals[@]}" = 2 ] && expected_status=130
    [ "$status" = "$expected_status" ] || fail "exit code $status, expected $expected_status"
    [ "$took" -le 15 ] || fail "vintrax took $took s to end after SIG${signals[0]}"
    for child in $children; do
      kill -0 "$child" 2>/dev/null && fail "child process $child still runs"
    done
    check_record 31 interrupted "Write to flash memory"
    check_record 32 interrupted "Write to flash memory"
    check_row 31 interrupted "Write to flash memory"
    grep -qx "Interrupted: COM31, COM32" "$work/stdout" || fail "the summary does not name both as interrupted"
    grep -q "^Failed:" "$work/stdout" && fail "an interrupted port is counted as failed"
    ports_given_back
    if [ "${#signals[@]}" = 2 ]; then
      # Each child was asked twice: it abandoned its pass, said so, and gave
      # its port back all the same.
      for n in 31 32; do
        grep -q "^COM$n| vintrax: interrupted again: the pass was abandoned at once" "$work/stderr" ||
          fail "COM$n does not say that its pass was abandoned"
      done
      grep -q "^vintrax: interrupted again: each unfinished port's pass was abandoned" "$work/stderr" ||
        fail "vintrax does not say that the passes were abandoned"
      jq -e 'all(.[]; .remark | test("^interrupted twice"))' "$work/run.json" >/dev/null ||
        fail "the records do not say that the passes were abandoned"
      devsim_stop_all
    else
      # Each child stopped its pass and reset its device, which then runs its
      # application again, and gave its port back.
      answer_in_application_mode 31 32
      devsim_stop_all
      for n in 31 32; do
        grep -q 'reset' "$work/trace$n.txt" || fail "device $n got no reset"
        grep -q 'ERROR: An error occured!' <(sed -n "s/^COM$n| //p" "$work/stdout") ||
          fail "the pass on COM$n did not end with its error box"
      done
    fi
    ;;

  parent-killed)
    start_device 31
    start_device 32
    printf '[\n  {"port": "COM31", "result": "success", "earlier": true}\n]\n' >"$work/run.json"
    writing_on_31_and_32
    kill -KILL "$main"
    wait "$vintrax_pid"
    vintrax_pid=
    # Each child learns of its parent's death, ends its pass as after one
    # interrupt and resets its device.
    for _ in $(seq 200); do
      alive=0
      for child in $children; do kill -0 "$child" 2>/dev/null && alive=1; done
      [ "$alive" = 0 ] && break
      sleep 0.05
    done
    [ "$alive" = 0 ] || fail "a child still runs 10 s after its parent was killed"
    echo "--- JSON left in place:"; cat "$work/run.json"; echo "---"
    jq -e 'length == 2 and all(.[]; .result == "interrupted" and (.remark | test("provisional")))' "$work/run.json" \
      >/dev/null || fail "the record file does not hold the provisional records"
    grep -q earlier "$work/run.json" && fail "the earlier success record is still in place"
    ports_given_back
    answer_in_application_mode 31 32
    devsim_stop_all
    for n in 31 32; do grep -q 'reset' "$work/trace$n.txt" || fail "device $n got no reset"; done
    ;;

  dumb-terminal)
    [ "$wine" = 1 ] && { echo "vintrax-multi-e2e: $case_name is not a Wine case" >&2; exit 2; }
    start_device 31
    start_device 32 --id-code 01020304050607 --version-text $'\e[2JV1\a\x7f'
    odd='\x1B[2JV1\x07\x7F'
    # Standard output and standard error are one terminal that takes no
    # cursor control.
    TERM=dumb timeout --kill-after=10 240 script -q -e -c \
      "$(printf '%q ' "$vintrax" --verbose program "$firmware" --port 31 --port 32 --json "$work/run.json")" \
      /dev/null </dev/null >"$work/terminal"
    status=$?
    sed 's/\r$//' "$work/terminal" >"$work/stdout"
    echo "--- vintrax printed (exit $status):"; cat "$work/stdout"; echo "---"
    [ "$status" = 1 ] || fail "exit code $status, expected 1"
    if LC_ALL=C grep -q '[[:cntrl:]]' "$work/stdout"; then
      LC_ALL=C grep -n '[[:cntrl:]]' "$work/stdout" | od -c | head -20 >&2
      fail "a control byte (a cursor movement, a redraw) reached the terminal"
    fi
    grep -qx "COM31| progress: 100%" "$work/stdout" || fail "no progress line of COM31 reached 100%"
    got=$(sed -n "s/^COM31| //p" "$work/stdout" | grep -v '^progress: ' | grep -v '^vintrax: ')
    [ "$got" = "$(success_log 31)" ] || { diff <(success_log 31) <(echo "$got") >&2; fail "the log of COM31 differs"; }
    rejected="the device rejected the ID code (QUILLON_ID_CODE sets the 14 hexadecimal digits of the device's code)"
    expected_lines=$(printf 'COM32| %s\n' "-------" "Try to open device..." \
      "vintrax: VUZA_InitFix(port 32, baud 0) -> 0 success, device on COM32" "Device found on COM32:" \
      "Try to open boot connection..." "vintrax: KVBOOT_Jump() -> 0 success" "vintrax: VUZA_Close() -> 0 success" \
      "Initialize boot connection..." "vintrax: KVBOOT_Init(port 32, baud 0, processor 3) -> 0 success" \
      "vintrax: KVBOOT_Vers() -> 0 success, \"$odd\"" "Boot connection successfully established on COM32:" \
      "Boot monitor $odd" "Check processor ID..." "vintrax: KVBOOT_IDcheck() -> -115 ERR_ID: $rejected" \
      "[ERROR] ID check failed!" "vintrax: KVBOOT_Reset() -> 0 success" "ERROR: An error occured!" \
      " See the log for more information." "vintrax: KVBOOT_IDcheck failed with -115 (ERR_ID): $rejected")
    got=$(grep '^COM32| ' "$work/stdout")
    [ "$got" = "$expected_lines" ] || { diff <(echo "$expected_lines") <(echo "$got") >&2; fail "COM32's lines are not in their order"; }
    check_record 31 success ""
    check_record 32 failed "Check processor ID"
    jq -e --arg v "$odd" '.[] | select(.port == "COM32") | .boot_version == $v' "$work/run.json" >/dev/null ||
      fail "COM32's boot_version is not $odd"
    check_row 31 success
    check_row 32 failed "Check processor ID"
    flashes
    flash_holds_file 31 || fail "the flash of COM31 differs from the file"
    ;;

  intel-hex)
    start_device 31
    start_device 32
    srec_cat "$firmware" -o "$work/firmware.hex" -intel || exit 3
    firmware=$work/firmware.hex
    shown_firmware=$firmware
    run_vintrax --port 31 --port 32 --format srec
    wait_vintrax
    [ "$status" = 1 ] || fail "exit code $status, expected 1 with --format srec"
    grep -q '^COM3[12]| ' "$work/stdout" "$work/stderr" && fail "a child ran although the file was refused"
    [ "$(grep -c "^vintrax: .* holds Intel HEX records, not S-records: give --format ihex" "$work/stderr")" = 1 ] ||
      fail "the refusal is not said once"
    for n in 31 32; do
      check_record $n failed "Loading file"
      grep -q 'host->dev' "$work/trace$n.txt" && fail "device $n saw bytes of a refused pass"
    done
    run_vintrax --port 31 --port 32
    wait_vintrax
    [ "$status" = 0 ] || fail "exit code $status, expected 0 with --format auto"
    for n in 31 32; do
      check_log $n "$(success_log $n)"
      check_record $n success ""
    done
    flashes
    for n in 31 32; do flash_holds_file $n || fail "the flash of COM$n differs from the file"; done
    ;;

  trace)
    for n in 31 32 33; do start_device $n; done
    mkdir -p "$work/traces/COM33.txt"
    run_vintrax --port 31 --port 32 --port 33 --trace "$work/traces"
    wait_vintrax
    [ "$status" = 0 ] || fail "exit code $status, expected 0"
    for n in 31 32 33; do check_log $n "$(success_log $n)"; done
    grep -qx "vintrax: warning: --trace: $work/traces/COM33.txt is a folder; COM33 runs without a trace" \
      "$work/stderr" || fail "COM33's trace that cannot be written is not warned about"
    [ "$(grep -c 'warning' "$work/stderr")" = 1 ] || fail "not one warning"
    for n in 31 32; do
      trace=$work/traces/COM$n.txt
      [ -s "$trace" ] || fail "no trace for COM$n"
      grep -qE "^ +0 ms  host +38400  open port $n \\($work/com$n\\), application settings" "$trace" ||
        fail "the trace of COM$n does not start with the opening of its own port"
      [ "$(grep -c 'open port' "$trace")" = 2 ] || fail "the trace of COM$n shows other ports than its own"
      pages=$(grep -cE '  host->dev +115200  41 [0-9A-F]{2} [0-9A-F]{2} +KVBOOT_Program$' "$trace")
      device_pages=$(grep -c 'page program' "$work/trace$n.txt")
      echo "--- COM$n: $pages page program commands in the library's trace, $device_pages in the device's"
      [ "$pages" -gt 0 ] && [ "$pages" = "$device_pages" ] || fail "the traces of COM$n differ in their page program commands"
    done
    [ "$(ls "$work/traces" | wc -l)" = 3 ] || fail "files other than one per port in the folder: $(ls "$work/traces")"
    # No folder: one warning, and nothing made beside the name or a device.
    for given in "$work/line.txt" /dev/full; do
      run_vintrax --port 31 --port 32 --trace "$given"
      wait_vintrax
      [ "$status" = 0 ] || fail "exit code $status with --trace $given, expected 0"
      [ "$(grep -c 'warning' "$work/stderr")" = 1 ] || fail "not one warning for --trace $given"
      grep -q "^vintrax: warning: --trace: with several ports the trace names a folder that exists" "$work/stderr" ||
        fail "the warning does not say that --trace names a folder"
      for n in 31 32; do
        [ -e "${given%.txt}-COM$n.txt" ] || [ -e "$given-COM$n" ] && fail "a file was made beside $given"
      done
    done
    [ -e "$work/line.txt" ] && fail "a trace was written under the name given"
    # A QUILLON_TRACE that vintrax inherits is split beside itself.
    QUILLON_TRACE=$work/inherited.txt run_vintrax --port 31 --port 32
    wait_vintrax
    [ "$status" = 0 ] || fail "exit code $status, expected 0 with QUILLON_TRACE"
    [ -e "$work/inherited.txt" ] && fail "the children shared the inherited QUILLON_TRACE"
    for n in 31 32; do
      [ "$(grep -c "open port $n " "$work/inherited-COM$n.txt")" = 2 ] &&
        [ "$(grep -c 'open port' "$work/inherited-COM$n.txt")" = 2 ] || fail "inherited-COM$n.txt is not the trace of COM$n"
    done
    flashes
    for n in 31 32 33; do flash_holds_file $n || fail "the flash of COM$n differs from the file"; done
    ;;

  *) echo "vintrax-multi-e2e: unknown case $case_name" >&2; exit 2 ;;
esac
echo "vintrax-multi-e2e ($case_name): OK"
exit 0
