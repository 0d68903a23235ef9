#!/usr/bin/env bash
# What the scripts rely on in scripts/lib/devsim.sh, the helper that starts,
# waits for and stops vintrax-devsim, and in scripts/lib/wait.sh, the waits
# for events that it and the real-time scripts use:
#
#   devsim-helper-test.sh DEVSIM
#
# - a device that ends at start (a bad option, a link that cannot be made) is
#   noticed at once, said with its output, and leaves no process;
# - a device that never says "ready" is given up after the time limit and
#   stopped;
# - devsim_stop ends a running device, which writes its --flash-out and
#   removes its link; a second devsim_stop and devsim_stop_all do nothing;
# - a device runs at real-time priority where it may;
# - several devices run at once and devsim_stop_all stops them all;
# - a device that ignores SIGTERM is killed after the bounded wait;
# - devsim_stop_all from an EXIT trap under `set -euo pipefail` stops what
#   runs when the script ends;
# - a Wine COM port is taken only when it is free or an earlier pty's link,
#   and its prefix is found from the link;
# - a wait for a line, lines, a file, a process's end or a signal taken ends
#   as soon as its event comes, fails after its bound when it never does, and
#   at once when the process that was to bring it has ended.
# DEVSIM is the native vintrax-devsim. Exits 0 when every check holds.
set -u
devsim=$1
here=$(cd "$(dirname "$0")" && pwd)
helper=$here/../../scripts/lib/devsim.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/devsim-helper.XXXXXX") || exit 3
. "$helper"
devsim_who=devsim-helper-test
devsim_program=$devsim
devsim_dir=$work
trap 'devsim_stop_all; rm -rf "$work"' EXIT

passed=0 failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then
    echo "ok: $what"; passed=$((passed + 1))
  else
    echo "FAILED: $what"; failed=$((failed + 1))
  fi
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
gone() { [ -n "$1" ] && ! kill -0 "$1" 2>/dev/null; }
not() { ! "$@"; }
between() { [ "$1" -ge "$2" ] && [ "$1" -lt "$3" ]; }  # between VALUE LOW HIGH: LOW <= VALUE < HIGH
no_devices() { [ "${#devsim_names[@]}" = 0 ] && [ "${#devsim_pids[@]}" = 0 ]; }
flash_size=$((512 * 1024))  # the M16C/62P's flash, as --flash-out writes it
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

# --- a device that ends at start ---
start=$(now_ms)
devsim_start bad "$work/com1" --no-such-option 2>"$work/bad.err"
status=$? took=$(($(now_ms) - start))
cat "$work/bad.err"
check "a bad option fails the start" [ "$status" = 1 ]
check "it is noticed at once ($took ms)" [ "$took" -lt 3000 ]
check "the reason is said" grep -q "^devsim-helper-test: the device on $work/com1 did not start: it ended with exit status [1-9][0-9]* before it was ready; its output:$" "$work/bad.err"
check "with the device's own output" grep -q -- "--no-such-option" "$work/bad.err"
check "no device is left" no_devices
check "its exit status is kept" [ -n "$(devsim_exit_status bad)" ]

# A link whose folder cannot be made: /dev/null is no folder.
start=$(now_ms)
devsim_start nolink /dev/null/com2 2>"$work/nolink.err"
status=$? took=$(($(now_ms) - start))
cat "$work/nolink.err"
check "a link that cannot be made fails the start" [ "$status" = 1 ]
check "it is noticed at once ($took ms)" [ "$took" -lt 3000 ]
check "the device's reason is shown" grep -q "cannot link /dev/null/com2" "$work/nolink.err"
check "no device is left" no_devices

# --- a device that never gets ready ---
cat >"$work/silent" <<'EOF'
#!/usr/bin/env bash
echo $$ >"$1.pid"
exec sleep 60
EOF
chmod +x "$work/silent"
devsim_program=$work/silent devsim_ready_seconds=1
start=$(now_ms)
devsim_start silent "$work/com3" 2>"$work/silent.err"
status=$? took=$(($(now_ms) - start))
devsim_program=$devsim devsim_ready_seconds=10
cat "$work/silent.err"
check "a device that never says ready fails the start" [ "$status" = 1 ]
check "after the time limit ($took ms for 1 s)" between "$took" 1000 4000
check "the reason is said" grep -q "did not start: it was not ready after 1 s" "$work/silent.err"
check "and it was stopped" gone "$(cat "$work/com3.pid")"
check "no device is left" no_devices

# --- one device, stopped twice ---
devsim_start one "$work/com4" --processor 3 --flash-out "$work/flash4.bin"
check "a device starts" [ "$?" = 0 ]
pid=$(devsim_pid one)
check "it runs" devsim_alive one
check "its link is there" [ -L "$work/com4" ]
check "its output says ready" grep -qx "ready $work/com4" "$work/one.out"
if chrt --rr 1 true 2>/dev/null; then
  check "where it may, it runs above ordinary processes" grep -q "policy: SCHED_RR" <(chrt -p "$pid")
else
  check "where it may not, it runs as an ordinary process" grep -q "policy: SCHED_OTHER" <(chrt -p "$pid")
fi
devsim_start one "$work/com4" 2>/dev/null
check "a name that runs is not started again" [ "$?" = 2 ]
devsim_stop one 2>"$work/stop.err"
check "devsim_stop ends it" gone "$pid"
check "it is no longer alive" not devsim_alive one
check "it ended of its own accord" [ "$(devsim_exit_status one)" = 0 ]
check "it wrote its flash" [ "$(size_of "$work/flash4.bin")" = "$flash_size" ]
check "it removed its link" not test -L "$work/com4"
check "nothing was said" [ ! -s "$work/stop.err" ]
devsim_stop one 2>"$work/again.err"
check "a second devsim_stop returns 0" [ "$?" = 0 ]
devsim_stop_all 2>>"$work/again.err"
check "and so does devsim_stop_all" [ "$?" = 0 ]
check "neither says anything" [ ! -s "$work/again.err" ]

# --- several devices at once ---
pids=()
for n in 31 32 33 34 35 36 37 38; do
  devsim_start "dev$n" "$work/com$n" --processor 3 --flash-out "$work/flash$n.bin" || break
  pids+=("$(devsim_pid "dev$n")")
done
check "eight devices run at once" [ "${#devsim_names[@]}" = 8 ]
devsim_stop dev33
check "one of them stops alone" gone "${pids[2]}"
others_run() { devsim_alive dev31 && devsim_alive dev32 && devsim_alive dev34 && devsim_alive dev38; }
check "the others run on" others_run
start=$(now_ms)
devsim_stop_all
took=$(($(now_ms) - start))
all_gone() { local p; for p in "${pids[@]}"; do gone "$p" || return 1; done; }
check "devsim_stop_all stops the rest ($took ms)" all_gone
check "no device is left" no_devices
all_flashes() {
  local n
  for n in 31 32 33 34 35 36 37 38; do [ "$(size_of "$work/flash$n.bin")" = "$flash_size" ] || return 1; done
}
check "each wrote its flash" all_flashes

# --- a device that ignores SIGTERM ---
cat >"$work/stubborn" <<'EOF'
#!/usr/bin/env bash
trap '' TERM
echo "ready $1"
exec sleep 60
EOF
chmod +x "$work/stubborn"
devsim_program=$work/stubborn
devsim_start stubborn "$work/com5"
check "a device that ignores SIGTERM starts" [ "$?" = 0 ]
pid=$(devsim_pid stubborn)
start=$(now_ms)
devsim_stop stubborn 2>"$work/stubborn.err"
took=$(($(now_ms) - start))
devsim_program=$devsim
cat "$work/stubborn.err"
check "it is killed after the bounded wait ($took ms)" gone "$pid"
check "after its $devsim_stop_seconds s and not much more" \
  between "$took" $((devsim_stop_seconds * 1000)) $((devsim_stop_seconds * 1000 + 3000))
check "that is said" grep -q "the device on $work/com5 did not end within $devsim_stop_seconds s of SIGTERM; killed" "$work/stubborn.err"
check "its exit status says killed" [ "$(devsim_exit_status stubborn)" = 137 ]
devsim_stop stubborn
check "a second devsim_stop is harmless" [ "$?" = 0 ]

# --- the EXIT trap of a strict script ---
bash -euo pipefail -c '
  . "$1"
  devsim_program=$2 devsim_dir=$3
  trap devsim_stop_all EXIT
  devsim_start trapped "$3/com6" --processor 3 --flash-out "$3/flash6.bin"
  devsim_pid trapped >"$3/trapped.pid"
  false  # the script fails here
  echo "not reached"
' trap-test "$helper" "$devsim" "$work" >"$work/trapped.log" 2>&1
status=$?
cat "$work/trapped.log"
check "the strict script fails where it fails" [ "$status" = 1 ]
check "and goes no further" not grep -q "not reached" "$work/trapped.log"
check "its device was started" [ -s "$work/trapped.pid" ]
check "its EXIT trap stopped the device" gone "$(cat "$work/trapped.pid")"
check "which wrote its flash" [ "$(size_of "$work/flash6.bin")" = "$flash_size" ]
check "and removed its link" [ ! -L "$work/com6" ]

# --- Wine COM ports ---
mkdir -p "$work/prefix/dosdevices"
check "the prefix of a Wine COM port" [ "$(wine_prefix_of "$work/prefix/dosdevices/com7")" = "$work/prefix" ]
check "a link elsewhere is no Wine COM port" not wine_prefix_of /tmp/com7
check "a free number is usable" wine_port_usable "$work/prefix/dosdevices/com7"
ln -s /dev/pts/99 "$work/prefix/dosdevices/com8"
check "an earlier pty's link is usable" wine_port_usable "$work/prefix/dosdevices/com8"
ln -s /dev/ttyS0 "$work/prefix/dosdevices/com1"
wine_port_usable "$work/prefix/dosdevices/com1" 2>"$work/wine.err"
status=$?
cat "$work/wine.err"
check "Wine's own link is not" [ "$status" = 1 ]
check "and that is said" grep -qx "devsim-helper-test: COM1 is Wine's link to /dev/ttyS0; choose another number" "$work/wine.err"

# --- the waits of scripts/lib/wait.sh ---
log=$work/wait.log
( sleep 0.3; echo "first line" >>"$log"; echo "second line" >>"$log" ) &
writer=$!
start=$(now_ms)
wait_for_line "$log" '^second' 30 "$writer"
status=$? took=$(($(now_ms) - start))
check "a line that comes ends the wait" [ "$status" = 0 ]
check "as soon as it comes ($took ms for 0.3 s)" between "$took" 250 3000
check "a whole line, as given" wait_for_line -F "$log" "first line" 1
check "two lines that match" wait_for_lines "$log" ' line$' 2 1
start=$(now_ms)
wait_for_lines "$log" ' line$' 3 0.5 2>"$work/wait.err"
status=$? took=$(($(now_ms) - start))
check "a third line that never comes fails the wait" [ "$status" = 1 ]
check "after its bound ($took ms for 0.5 s)" between "$took" 500 3000
check "and says what did not come" grep -q "3 line(s) matching \" line\$\" in $log: not within 0.5 s" "$work/wait.err"
sleep 0.2 &
short=$!
start=$(now_ms)
wait_for_line "$log" '^never' 30 "$short" 2>"$work/wait.err"
status=$? took=$(($(now_ms) - start))
check "a process that ends without the line ends the wait" [ "$status" = 2 ]
check "when it ends ($took ms), not after the bound" [ "$took" -lt 10000 ]
check "which is said" grep -q "the process $short ended first" "$work/wait.err"
wait "$writer" "$short"
check "a file that is there" wait_for_file "$log" 1
check "a file that never comes" not wait_for_file "$work/absent" 0.2 2>/dev/null
# A shell that counts each SIGUSR1 it takes (between two commands of its
# loop: a wait for a program would let it run its trap once for several).
bash -c 'trap "echo taken >>\"$1\"" USR1; echo ready >>"$1"; while :; do :; done' taker "$work/taken.log" &
taker=$!
wait_for_line "$work/taken.log" '^ready$' 10 "$taker"  # its trap is set
kill -USR1 "$taker"
check "a signal is taken" wait_for_signal_taken "$taker" USR1 10
kill -USR1 "$taker"
wait_for_signal_taken "$taker" USR1 10
check "and a second one of its kind is counted apart" wait_for_lines "$work/taken.log" '^taken$' 2 10
kill -TERM "$taker"
check "a process's end" wait_for_exit "$taker" 10
wait "$taker" 2>/dev/null
sleep 60 &
sleeper=$!
check "a process that runs on fails the wait for its end" not wait_for_exit "$sleeper" 0.3 2>/dev/null
kill "$sleeper"
wait "$sleeper" 2>/dev/null

echo "devsim-helper-test: $passed passed, $failed failed"
[ "$failed" = 0 ]
