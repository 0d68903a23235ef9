#!/usr/bin/env bash
# One real-time pass of `vintrax program` against vintrax-devsim on a
# pseudo-terminal, then its printed log, its exit code and the device's
# flash checked.
#
#   vintrax-e2e.sh CASE DEVSIM VINTRAX FIRMWARE LINK_DIR [--wine]
#
# CASE      success        a blank device: exit 0, the whole flash holds the
#                          file and is blank elsewhere
#           id-rejected    the device's ID code is 01 02 .. 07: exit 1 after
#                          "[ERROR] ID check failed!", nothing written
#           program-error  page 0x0F81 fails to program: exit 1 after
#                          "[ERROR] Could not write to flash memory!", the
#                          pages before it written, that page still blank
#           param          `vintrax param read`, `param write --seal` of a
#                          changed block, and `param read` again: the device
#                          keeps the block as sent
#           interrupt-write   SIGINT while pages are written: exit 1 within
#                          seconds, "vintrax: interrupted", the record says
#                          interrupted at "Write to flash memory", the device
#                          got the reset, the port is no longer exclusive
#                          and has its settings back
#           terminate-erase   SIGTERM while a (slow) block erase runs: the same,
#                          stopped between two blocks, nothing written
#           second-signal  two SIGINTs while pages are written: the second
#                          abandons the pass at once without the reset and
#                          says so (exit 130); the port is given back all the
#                          same and the record replaced
#           interrupt-sync SIGINT while the boot loader is synchronised (it
#                          answers only its 18th byte): the synchronisation
#                          finishes, the pass stops at the ID check, the
#                          device gets its reset
#           hangup-write   SIGHUP while pages are written: as SIGINT
#           quit-erase     SIGQUIT while a (slow) block erase runs: as SIGTERM
#           param-endings  `param read` and `param write`, each ended by SIGINT,
#                          two SIGINTs, SIGHUP and SIGTERM while the block is
#                          under way: each gives the port back with its
#                          settings, says what became of the block, and a
#                          read leaves the old file whole
#           pipe-head      `vintrax program ... | head -3`: the pass goes on
#                          after head has gone, the flash holds the file and
#                          the record says success
#           json-full      --json /dev/full: the pass succeeds, the lost record
#                          is said, exit 4
# (the signal, pipe and json cases run natively only; TTY_STATE names the
# tty-state tool. Natively every case also checks that the port is given
# back as it was found: not exclusive, its settings as before, and, where
# the device got its reset, that it answers in application mode again)
#           latency-16, latency-32   the device behind a USB serial adapter
#                          that holds its bytes up to 16 or 32 ms: as success
#           fast, fast-latency-16    vintrax program --fast (answer-paced), without
#                          latency and behind 16 ms: as success
#           odd-version    the boot loader's version text clears the screen
#                          and rings (ESC [2J, BEL, DEL); vintrax --verbose on
#                          a pseudo-terminal with TERM=dumb: exit 0, the log,
#                          the trace and the JSON record show the version as
#                          \xHH, no control byte but the line ends reaches the
#                          terminal, progress comes as lines, and every trace
#                          line stands on a line of its own (native only)
#           trace          `vintrax program --trace FILE` on a device whose
#                          ID code is 5A C3 96 3C A5 69 1E: exit 0, the flash
#                          holds the file, and the library's trace shows the
#                          whole pass (the open, the synchronisation, the ID
#                          check with its code as **, the page commands of
#                          KVBOOT_Program, the reset and the close), never
#                          the code itself, and as many page commands as the
#                          device's own trace
#           trace-unwritable  --trace /nonexistent/dir/t.txt: a warning,
#                          then the pass as without it, exit 0
#           slow-erase, fast-slow-erase   every block erase takes 5 s, during
#                          which the device does not answer (as the chip):
#                          as success, in both pacings
#           slowest-chip, fast-slowest-chip   block erases of 10 s and page
#                          programs of 50 ms, the device silent during each:
#                          as success, in both pacings
#           silent-erase   the device stops answering once its first block
#                          erase has begun: exit 1 within 40 s, standard error
#                          names no answer (ERR_NO_ANSWER) and no erase error
# DEVSIM    the native vintrax-devsim; VINTRAX the program (vintrax.exe with
#           --wine); FIRMWARE the example firmware (M16C/62P)
# LINK_DIR  where the pty's link goes: a folder of QUILLON_COM<n> links, or
#           $WINEPREFIX/dosdevices with --wine (Wine opens COMn through it)
# Exits 0 when every check holds; the device's trace stays in LINK.trace.
set -u
case_name=$1 devsim=$2 vintrax=$3 firmware=$4 link_dir=$5
wine=0
[ "${6:-}" = --wine ] && wine=1
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "vintrax-e2e ($case_name): FAILED: $*" >&2; exit 1; }

case "$case_name" in
  success) port=21 options=() expected_exit=0 ;;
  id-rejected) port=22 options=(--id-code 01020304050607) expected_exit=1 ;;
  program-error) port=23 options=(--program-error-page 0x0F81) expected_exit=1 ;;
  param) port=24 options=() expected_exit=0 ;;
  interrupt-write) port=25 options=() expected_exit=1 ;;
  terminate-erase) port=26 options=(--erase-base-ms 1000) expected_exit=1 ;;
  second-signal) port=27 options=() expected_exit=130 ;;
  interrupt-sync) port=37 options=(--sync-count 18) expected_exit=1 ;;
  hangup-write) port=38 options=() expected_exit=1 ;;
  quit-erase) port=39 options=(--erase-base-ms 1000) expected_exit=1 ;;
  param-endings) port=40 options=(--param-store-ms 1500) expected_exit=0 ;;
  pipe-head) port=28 options=() expected_exit=0 ;;
  json-full) port=29 options=() expected_exit=4 ;;
  latency-16) port=33 options=(--latency-ms 16) expected_exit=0 ;;
  fast) port=35 options=() expected_exit=0 ;;
  fast-latency-16) port=36 options=(--latency-ms 16) expected_exit=0 ;;
  latency-32) port=34 options=(--latency-ms 32) expected_exit=0 ;;
  odd-version) port=30 options=(--version-text $'\e[2JV1\a\x7f') expected_exit=0 ;;
  trace) port=19 options=(--id-code 5AC3963CA5691E) expected_exit=0 ;;
  trace-unwritable) port=20 options=() expected_exit=0 ;;
  slow-erase) port=42 options=(--erase-block-ms 5000) expected_exit=0 ;;
  fast-slow-erase) port=43 options=(--erase-block-ms 5000) expected_exit=0 ;;
  silent-erase) port=44 options=(--stuck-busy-after 1) expected_exit=1 ;;
  slowest-chip) port=45 options=(--erase-block-ms 10000 --program-page-ms 50) expected_exit=0 ;;
  fast-slowest-chip) port=46 options=(--erase-block-ms 10000 --program-page-ms 50) expected_exit=0 ;;
  *) echo "vintrax-e2e: unknown case $case_name" >&2; exit 2 ;;
esac
base=$((0x080000))
unset QUILLON_ID_CODE

if [ "$wine" = 1 ]; then
  port=14
  bash "$here/../wine/boot-prefix.sh" || exit 3
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml,winemenubuilder.exe="}
fi
link=$link_dir/com$port
. "$here/../../scripts/lib/devsim.sh"
. "$here/../../scripts/lib/wait.sh"
[ "$wine" = 0 ] || wine_port_usable "$link" || exit 3

work=$(devsim_scratch vintrax-e2e) || exit 3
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

devsim_start devsim "$link" --processor 3 --flash-out "$flash" --trace "$work/device.trace" "${options[@]}" || exit 3

# The port as the pass found it (natively): exclusive mode and settings.
port_before=
if [ "$wine" = 0 ]; then
  [ -n "${TTY_STATE:-}" ] || { echo "vintrax-e2e: TTY_STATE must name the tty-state tool" >&2; exit 2; }
  port_before=$("$TTY_STATE" "$link") || fail "tty-state: cannot read the port before the pass"
fi
# port_given_back: the port is not exclusive and has the settings it had
# before the pass.
port_given_back() {
  [ -n "$port_before" ] || return 0
  local after; after=$("$TTY_STATE" "$link") || fail "tty-state: cannot read the port after the pass"
  echo "--- the port before: $port_before"
  echo "--- the port after:  $after"
  grep -qx 'exclusive 0' <<<"$after" || fail "the port is still in exclusive mode"
  [ "$(grep settings <<<"$port_before")" = "$(grep settings <<<"$after")" ] || fail "the port's settings were not restored"
}
# answers_in_application_mode: the device runs its application again (its
# parameter block can be read). A device that was reset restarts its
# application a moment later: its trace says so, and the read waits for it.
answers_in_application_mode() {
  [ "$wine" = 0 ] || return 0
  local restarts; restarts=$(wait_count "$link.trace" '  restarting$')
  wait_for_lines "$link.trace" '  application running at ' "$restarts" 30 ||
    fail "the device did not restart its application after its reset"
  env "QUILLON_COM$port=$link" timeout --kill-after=10 60 "$vintrax" param read "$work/probe.bin" --port "$port" \
    >"$work/probe.out" 2>&1 || { cat "$work/probe.out"; fail "the device does not answer in application mode"; }
}

# vintrax ARGS...: the program on the device's port; a path argument is
# given as Wine sees it. Its output is added to $work/out and $work/err.
run_vintrax() {
  if [ "$wine" = 1 ]; then
    local args=() arg
    for arg in "$@"; do case "$arg" in /*) args+=("Z:$arg") ;; *) args+=("$arg") ;; esac; done
    timeout --kill-after=10 480 wine "$vintrax" "${args[@]}" --port "$port" >>"$work/out" 2>>"$work/err"
  else
    env "QUILLON_COM$port=$link" timeout --kill-after=10 240 "$vintrax" "$@" --port "$port" >>"$work/out" 2>>"$work/err"
  fi
}

if [ "$case_name" = param ]; then
  first=$work/first.bin changed=$work/changed.bin again=$work/again.bin
  run_vintrax param read "$first" || fail "param read: exit $?; $(cat "$work/err")"
  [ "$(stat -c %s "$first")" = 1024 ] || fail "param read did not write 1024 bytes"
  [ "$(head -c 22 "$first")" = "DEVSIM PARAMETER BLOCK" ] || fail "param read did not bring the device's block"
  cp "$first" "$changed"
  printf 'VINTRAX E2E PARAMETERS' | dd of="$changed" conv=notrunc status=none
  run_vintrax param write "$changed" --seal || fail "param write: exit $?; $(cat "$work/err")"
  run_vintrax param read "$again" || fail "the second param read: exit $?; $(cat "$work/err")"
  port_given_back
  devsim_stop_all
  tr -d '\r' <"$work/out"
  cmp -s -n 1022 "$changed" "$again" || fail "the device does not hold the block that was written"
  cmp -s "$first" "$again" && fail "the block read back is the old one"
  grep -q "Parameter block from .* written (checksum " "$work/out" || fail "param write did not say what it wrote"
  echo "vintrax-e2e ($case_name): OK"
  exit 0
fi

# send_signals PID SIGNAL...: each signal once the one before has been
# taken (two of a kind pending at once would count as one).
send_signals() {
  local pid=$1 signal; shift
  for signal in "$@"; do
    kill -"$signal" "$pid"
    wait_for_signal_taken "$pid" "$signal" 30 || fail "vintrax did not take SIG$signal"
  done
}
# gave_up WHAT PID: vintrax (PID) is killed, what it printed shown, and the
# case failed with WHAT.
gave_up() {
  kill -KILL "$2" 2>/dev/null
  wait "$2" 2>/dev/null
  cat "$work/out" "$work/err"
  fail "$1"
}

# The signal cases: vintrax runs in the background, and the signal comes
# once the log shows the step to interrupt (or, with DEVICE_SAW set, once
# the device's trace shows that line). The pass stops at its next safe
# point: once the signal has been taken, the device sees at most the page
# or block command already on its way and the one under way.
# signal_case STEP SIGNAL [SIGNAL...]
signal_case() {
  local step=$1; shift
  env "QUILLON_COM$port=$link" "$vintrax" program "$firmware" --port "$port" --json "$work/run.json" \
    >"$work/out" 2>"$work/err" &
  local pid=$!
  wait_for_line "$work/out" "^$step\.\.\." 120 $pid || gave_up "the pass never reached $step" $pid
  if [ -n "${DEVICE_SAW:-}" ]; then
    wait_for_line "$link.trace" "$DEVICE_SAW" 60 $pid || gave_up "the device never saw \"$DEVICE_SAW\"" $pid
  fi
  local work_pattern='page program|block erase' work_then signalled
  send_signals $pid "$@"
  signalled=$(date +%s%N)
  work_then=$(wait_count "$link.trace" "$work_pattern")
  wait_for_exit $pid 60 || gave_up "vintrax still runs 60 s after the signal" $pid
  wait $pid
  status=$?
  elapsed_ms=$((($(date +%s%N) - signalled) / 1000000))
  echo "--- vintrax printed (exit $status $elapsed_ms ms after the last signal):"
  cat "$work/out" "$work/err"
  [ "$status" = "$expected_exit" ] || fail "exit code $status, expected $expected_exit"
  local more=$(($(wait_count "$link.trace" "$work_pattern") - work_then))
  [ "$more" -le 2 ] || fail "the device got $more page or block commands after the signal was taken"
  grep -qx 'vintrax: interrupted' "$work/err" || fail "standard error does not say that the pass was interrupted"
  grep -q '^ERROR: An error occured!' "$work/out" || fail "the pass did not end with its error box"
  port_given_back
  [ "$(jq -r '.[0].result' "$work/run.json")" = interrupted ] || fail "the record does not say interrupted"
  if [ "$#" -gt 1 ]; then
    grep -q '^vintrax: interrupted again: the pass was abandoned at once; .*; the port was closed and given back' \
      "$work/err" || fail "the second signal's ending is not said"
    jq -e '.[0].remark | test("interrupted twice")' "$work/run.json" >/dev/null || fail "the record does not say it"
    # The second request cut the waits short: the reset's 0.8 s pause among them.
    [ "$elapsed_ms" -lt 700 ] || fail "the abandoned pass took $elapsed_ms ms to end after the second signal"
    devsim_stop_all
    return 0
  fi
  [ "$(jq -r '.[0].failed_step' "$work/run.json")" = "${RECORD_STEP:-$step}" ] ||
    fail "the record does not name ${RECORD_STEP:-$step}"
  answers_in_application_mode
  devsim_stop_all
  # The device saw the reset after the last page or block command.
  grep -q 'reset' "$link.trace" || fail "the device's trace shows no reset"
  local last_reset last_work
  last_reset=$(grep -n 'reset' "$link.trace" | tail -1 | cut -d: -f1)
  last_work=$(grep -nE 'page program|block erase|page read' "$link.trace" | tail -1 | cut -d: -f1)
  [ -z "$last_work" ] || [ "$last_reset" -gt "$last_work" ] || fail "the reset came before the last page command"
}

# param_ending DIRECTION SIGNAL...: `param DIRECTION` in the background, the
# signals once the device has the block's command; the port given back, the
# exit code and what was said checked. The exit code and the words expected
# are in $want_exit and $want_said.
param_ending() {
  local direction=$1; shift
  local file=$work/param-$direction.bin
  if [ "$direction" = read ]; then printf 'old block' >"$file"; else cp "$work/first.bin" "$file"; fi
  local marker="read parameter block"
  [ "$direction" = write ] && marker="write parameter block"
  local seen; seen=$(grep -c "$marker" "$link.trace")
  local extra=(); [ "$direction" = write ] && extra=(--seal)
  env "QUILLON_COM$port=$link" "$vintrax" param "$direction" "$file" --port "$port" "${extra[@]}" \
    >"$work/out" 2>"$work/err" &
  local pid=$!
  wait_for_lines "$link.trace" "$marker" $((seen + 1)) 60 $pid || gave_up "param $direction never sent its command" $pid
  send_signals $pid "$@"
  wait $pid
  local got=$?
  echo "--- param $direction, $*: exit $got"
  cat "$work/out" "$work/err"
  [ "$got" = "$want_exit" ] || fail "param $direction with $*: exit $got, expected $want_exit"
  grep -qF "$want_said" "$work/out" "$work/err" || fail "param $direction with $*: nothing says \"$want_said\""
  port_given_back
  if [ "$direction" = read ]; then
    [ "$(cat "$file")" = "old block" ] || fail "param read with $* did not leave the old file whole"
    [ -z "$(find "$work" -name '.param-read.bin.*')" ] || fail "param read with $* left a temporary file"
  fi
}

case "$case_name" in
  interrupt-write)
    signal_case "Write to flash memory" INT
    # Pages before the stop hold the file; the rest of the file never came.
    cmp -s "$flash" <(srec_cat "$firmware" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o - -binary) &&
      fail "the whole file was written although the pass was stopped"
    echo "vintrax-e2e ($case_name): OK"; exit 0 ;;
  terminate-erase)
    signal_case "Erase flash memory" TERM
    grep -q 'page program' "$link.trace" && fail "a page was written after the erase was stopped"
    echo "vintrax-e2e ($case_name): OK"; exit 0 ;;
  quit-erase)
    signal_case "Erase flash memory" QUIT
    grep -q 'page program' "$link.trace" && fail "a page was written after the erase was stopped"
    echo "vintrax-e2e ($case_name): OK"; exit 0 ;;
  hangup-write)
    signal_case "Write to flash memory" HUP
    echo "vintrax-e2e ($case_name): OK"; exit 0 ;;
  interrupt-sync)
    # The signal comes with the device's first synchronisation byte: the
    # boot loader answers only its 18th.
    DEVICE_SAW="synchronisation byte 1 of" RECORD_STEP="Check processor ID" signal_case "Initialize boot connection" INT
    grep -q 'synchronised at' "$link.trace" || fail "the synchronisation did not run to its end"
    echo "vintrax-e2e ($case_name): OK"; exit 0 ;;
  second-signal)
    signal_case "Write to flash memory" INT INT
    echo "vintrax-e2e ($case_name): OK"; exit 0 ;;
  param-endings)
    run_vintrax param read "$work/first.bin" || fail "param read: exit $?; $(cat "$work/err")"
    want_exit=1 want_said="vintrax: interrupted: $work/param-read.bin was left as it was"
    param_ending read INT
    param_ending read HUP
    param_ending read TERM
    want_exit=130 want_said="vintrax: interrupted again: the transfer was abandoned at once"
    param_ending read INT INT
    # The device stores the block at once and acknowledges it 1.5 s later,
    # within the 2 s window: a first signal lets the exchange end.
    want_exit=0 want_said="the device acknowledged the block, so it was written"
    param_ending write INT
    param_ending write HUP
    param_ending write TERM
    answers_in_application_mode
    # Abandoned, the device may be left in the middle of the exchange.
    want_exit=130 want_said="vintrax: interrupted: the block's transfer was cut short"
    param_ending write INT INT
    devsim_stop_all
    echo "vintrax-e2e ($case_name): OK"; exit 0 ;;
  pipe-head)
    # head leaves after three lines; vintrax writes on into the closed pipe.
    set -o pipefail
    env "QUILLON_COM$port=$link" timeout --kill-after=10 240 "$vintrax" program "$firmware" --port "$port" \
      --json "$work/run.json" 2>"$work/err" | head -3 >"$work/out"
    status=${PIPESTATUS[0]}
    set +o pipefail
    devsim_stop_all
    cat "$work/out" "$work/err"
    [ "$status" = 0 ] || fail "vintrax ended with $status behind a closed pipe"
    [ "$(jq -r '.[0].result' "$work/run.json")" = success ] || fail "the record does not say success"
    cmp -s "$flash" <(srec_cat "$firmware" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o - -binary) ||
      fail "the flash does not hold the file"
    echo "vintrax-e2e ($case_name): OK"; exit 0 ;;
  json-full)
    env "QUILLON_COM$port=$link" timeout --kill-after=10 240 "$vintrax" program "$firmware" --port "$port" \
      --json /dev/full >"$work/out" 2>"$work/err"
    status=$?
    devsim_stop_all
    cat "$work/out" "$work/err"
    [ "$status" = 4 ] || fail "exit $status, expected 4"
    grep -q 'vintrax: --json: cannot write /dev/full: No space left on device; the record of the pass is lost' \
      "$work/err" || fail "the lost record is not said"
    grep -q '^Success: Flash memory successfully written.' "$work/out" || fail "the pass did not succeed"
    echo "vintrax-e2e ($case_name): OK"; exit 0 ;;
esac

shown_version=VER.1.00
if [ "$case_name" = odd-version ]; then
  [ "$wine" = 1 ] && { echo "vintrax-e2e: odd-version is no Wine case" >&2; exit 2; }
  shown_version='\x1B[2JV1\x07\x7F'
  # Standard output and standard error are one terminal that takes no
  # cursor control.
  env "QUILLON_COM$port=$link" TERM=dumb timeout --kill-after=10 240 script -q -e -c \
    "$(printf '%q ' "$vintrax" --verbose program "$firmware" --port "$port" --json "$work/run.json")" /dev/null \
    </dev/null >"$work/terminal"
  status=$?
  port_given_back
  answers_in_application_mode
  devsim_stop_all
  # The terminal ends its lines with "\r\n"; no other control byte may come.
  sed 's/\r$//' "$work/terminal" >"$work/shown"
  grep -v '^vintrax: ' "$work/shown" >"$work/stdout"
  grep '^vintrax: ' "$work/shown" >"$work/stderr"
else
  trace_args=()
  case "$case_name" in
    trace) trace_args=(--trace "$work/trace.txt"); export QUILLON_ID_CODE=5AC3963CA5691E ;;
    trace-unwritable) trace_args=(--trace /nonexistent/dir/t.txt) ;;
    fast|fast-latency-16|fast-slow-erase|fast-slowest-chip) trace_args=(--fast) ;;
  esac
  started=$(date +%s%N)
  run_vintrax program "$firmware" "${trace_args[@]}"
  status=$?
  elapsed_ms=$((($(date +%s%N) - started) / 1000000))
  # Success or failure, the device got its reset and the port is given back.
  port_given_back
  [ "$case_name" = silent-erase ] || answers_in_application_mode
  devsim_stop_all
  tr -d '\r' <"$work/out" >"$work/stdout"
  tr -d '\r' <"$work/err" >"$work/stderr"
fi
echo "--- vintrax printed (exit $status after ${elapsed_ms:-?} ms):"
cat "$work/stdout"
echo "--- on standard error:"
cat "$work/stderr"
echo "---"

[ "$status" = "$expected_exit" ] || fail "exit code $status, expected $expected_exit"

if [ "$case_name" = odd-version ]; then
  if LC_ALL=C grep -q '[[:cntrl:]]' "$work/shown"; then
    LC_ALL=C grep -n '[[:cntrl:]]' "$work/shown" | od -c | head -20 >&2
    fail "a control byte reached the terminal"
  fi
  [ "$(wc -l <"$work/stderr")" = 12 ] || fail "not twelve trace lines, each on a line of its own"
  grep -qxF "vintrax: KVBOOT_Vers() -> 0 success, \"$shown_version\"" "$work/stderr" ||
    fail "the trace does not show the version escaped"
  jq -e --arg v "$shown_version" '.[0].boot_version == $v' "$work/run.json" >/dev/null ||
    fail "the record's boot_version is not $shown_version: $(cat "$work/run.json")"
fi

# The log, the progress lines left out, as the run writes it.
grep -v '^progress: ' "$work/stdout" >"$work/log"
head_log="-------
Try to open device...
Device found on COM$port:
Try to open boot connection...
Initialize boot connection...
Boot connection successfully established on COM$port:
Boot monitor $shown_version
Check processor ID..."
# With --fast the write line counts the file's pages already blank after the
# erase: the demo firmware has none of its 73 pages blank.
write_line="Write to flash memory..."
case "$case_name" in
  fast*) write_line="Write to flash memory... 0 of 73 pages already blank after the erase" ;;
esac
loaded="ID check ok.
Loading file...
File successfully loaded.
Program length: 18212 Bytes
Erase flash memory...
$write_line"
newline=$'\n'
error_box="ERROR: An error occured!
 See the log for more information."
case "$case_name" in
  success|odd-version|latency-*|trace|trace-unwritable|fast|fast-latency-16|slow-erase|fast-slow-erase|slowest-chip|fast-slowest-chip)
    expected_log="$head_log
$loaded
Verify flash memory...
Flash memory successfully written.
Close boot connection and reset device...
Connection closed.
Success: Flash memory successfully written."
    expected_error=""
    [ "$case_name" = trace-unwritable ] &&
      expected_error="vintrax: warning: --trace: cannot write "
    ;;
  id-rejected)
    expected_log="$head_log
[ERROR] ID check failed!
$error_box"
    expected_error="vintrax: KVBOOT_IDcheck failed with -115 (ERR_ID): the device rejected the ID code" ;;
  silent-erase)
    expected_log="$head_log
${loaded%"$newline$write_line"}
[ERROR] Could not erase flash memory!
$error_box"
    expected_error="vintrax: KVBOOT_Erase failed with -105 (ERR_NO_ANSWER): the device did not answer"
    [ "$elapsed_ms" -lt 40000 ] || fail "the pass took $elapsed_ms ms to fail"
    grep -q 'erase error' "$work/stderr" && fail "a device that did not answer is said to have reported an erase error" ;;
  program-error)
    expected_log="$head_log
$loaded
[ERROR] Could not write to flash memory!
$error_box"
    expected_error="vintrax: KVBOOT_Program failed with -120 (ERR_PROGRAM): the device reported a program error for a page" ;;
esac
if [ "$(cat "$work/log")" != "$expected_log" ]; then
  diff <(echo "$expected_log") "$work/log" >&2
  fail "the printed log differs from the run's (expected < > printed)"
fi
if [ -n "$expected_error" ]; then
  grep -qF "$expected_error" "$work/stderr" || fail "standard error does not say: $expected_error"
fi
if [ "$case_name" != id-rejected ] && [ "$case_name" != silent-erase ]; then
  grep -qx 'progress: 100%' "$work/stdout" || fail "no progress line reached 100%"
fi

# The device's flash.
[ -s "$flash" ] || fail "the device left no flash dump"
expected=$work/expected.bin
srec_cat "$firmware" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o "$expected" -binary || exit 3
# N bytes of the flash from ADDRESS on, as hexadecimal.
flash_hex() { tail -c +$(($2 - base + 1)) "$1" | head -c "$3" | od -An -v -tx1 | tr -d ' \n'; }
blank_hex() { printf 'ff%.0s' $(seq "$1"); }
case "$case_name" in
  success|odd-version|latency-*|trace|trace-unwritable|fast|fast-latency-16|slow-erase|fast-slow-erase|slowest-chip|fast-slowest-chip)
    cmp -s "$expected" "$flash" || { cmp -l "$expected" "$flash" | head -5 >&2; fail "the flash differs from the file"; } ;;
  silent-erase)
    grep -q 'page program' "$link.trace" && fail "a page was written after the erase went unanswered"
    # The device, busy for good, holds it; but it went out.
    grep -qE 'host->dev +[0-9]+  7F ' "$link.trace" || fail "the reset command did not go out" ;;
  id-rejected)
    # Blank but for the seven ID code bytes.
    [ "$(tr -d '\377' <"$flash" | wc -c)" = 7 ] || fail "the device's flash was written after a rejected ID" ;;
  program-error)
    # The pages before the failing one hold the file, that page is blank.
    [ "$(flash_hex "$flash" $((0x0F0000)) 16000)" = "$(flash_hex "$expected" $((0x0F0000)) 16000)" ] ||
      fail "the pages before the failing one do not hold the file"
    [ "$(flash_hex "$flash" $((0x0F8100)) 256)" = "$(blank_hex 256)" ] || fail "the failing page is not blank"
    cmp -s "$expected" "$flash" && fail "the flash holds the whole file although a page failed" ;;
esac

if [ "$case_name" = trace-unwritable ]; then
  grep -q '/nonexistent/dir/t.txt: .*; the pass runs without a trace$' "$work/stderr" ||
    fail "the warning does not name the file and say that the pass runs without a trace"
  [ -e /nonexistent/dir/t.txt ] && fail "a trace was written after all"
fi

if [ "$case_name" = trace ]; then
  trace=$work/trace.txt
  [ -s "$trace" ] || fail "vintrax left no trace"
  echo "--- the library's trace: $(wc -l <"$trace") lines; its start and its end:"
  head -12 "$trace"
  echo "  ..."
  tail -4 "$trace"
  # "   TIME ms  DIRECTION  SPEED  BYTES-OR-EVENT  EXPORT"
  # Its first line, whatever its time: the times count from the trace's
  # start, and a busy machine may let milliseconds pass before it is stamped.
  head -1 "$trace" | grep -qE "^ +[0-9]+ ms  host +38400  open port $port \(.+\), application settings.*  VUZA_InitFix$" ||
    fail "the trace does not start with the opening of COM$port for the application"
  grep -qE "^ +[0-9]+ ms  host +115200  open port $port \(.+\), boot settings.*  KVBOOT_Init$" "$trace" ||
    fail "the trace shows no opening of the boot connection"
  grep -qE "^ +[0-9]+ ms  host->dev +(9600|19200)  B0 +KVBOOT_Init$" "$trace" ||
    fail "the trace shows no synchronisation byte"
  grep -qE "^ +[0-9]+ ms  dev->host +(9600|19200)  B0 +KVBOOT_Init$" "$trace" ||
    fail "the trace shows no answer to the synchronisation"
  grep -qE "^ +[0-9]+ ms  host->dev +115200  07 \*\* \*\* \*\* \*\* \*\* \*\* \*\* +KVBOOT_IDcheck$" "$trace" ||
    fail "the trace does not show the ID code masked"
  # The code appears nowhere: neither as a run of bytes nor any byte of it
  # in the ID check's own lines.
  grep -qiE '5A ?C3 ?96 ?3C ?A5 ?69 ?1E' "$trace" && fail "the ID code appears in the trace"
  grep 'KVBOOT_IDcheck$' "$trace" | cut -c36-83 | grep -qwE '5A|C3|96|3C|A5|69|1E' &&
    fail "a byte of the ID code appears in the ID check's lines"
  page_writes=$(grep -cE '^ +[0-9]+ ms  host->dev +115200  41 [0-9A-F]{2} [0-9A-F]{2} +KVBOOT_Program$' "$trace")
  device_pages=$(grep -c 'page program' "$link.trace")
  echo "--- page program commands: $page_writes in the library's trace, $device_pages in the device's"
  [ "$page_writes" -gt 0 ] || fail "the trace shows no page program command"
  [ "$page_writes" = "$device_pages" ] || fail "the two traces differ in their page program commands"
  # Each page is read back after it is written, and again by the verify.
  page_reads=$(grep -cE '^ +[0-9]+ ms  host->dev +115200  FF [0-9A-F]{2} [0-9A-F]{2} +KVBOOT_(Program|Verify)$' "$trace")
  [ "$page_reads" = "$(grep -c 'page read' "$link.trace")" ] || fail "the two traces differ in their page reads"
  grep -qE '^ +[0-9]+ ms  host->dev +115200  7F +KVBOOT_Reset$' "$trace" || fail "the trace shows no reset"
  tail -1 "$trace" | grep -qE '  host +115200  close, bytes still going out sent first +KVBOOT_Reset$' ||
    fail "the trace does not end with the close after the reset"
  # Every line is an event with its time, or a further line of its bytes.
  bad=$(grep -cvE '^ +[0-9]+ ms  (host|host->dev|dev->host) +[0-9]+  .+|^ {35}([0-9A-F]{2} )*[0-9A-F]{2}$' "$trace")
  [ "$bad" = 0 ] || fail "$bad lines of the trace are neither an event nor bytes"
fi

echo "vintrax-e2e ($case_name): OK"
exit 0
