# Starting, waiting for and stopping vintrax-devsim from a bash script.
# Sourced, not run:
#
#   . "$top/scripts/lib/devsim.sh"
#   work=$(devsim_scratch my-script)  # a folder for the devices' files
#   devsim_program=build/linux/devsim/vintrax-devsim  # the program (required)
#   devsim_dir=$work               # where each device's output goes (required)
#   devsim_who=my-script           # names the script in messages (default: its file name)
#   trap devsim_stop_all EXIT
#   devsim_start dev1 "$work/com3" --processor 3 --flash-out "$work/flash.bin" || exit 3
#   ...
#   devsim_stop dev1               # its flash file is written once this returns
#
# Each device has a NAME of letters, digits, "_" and "-"; what it prints
# (standard output and error) goes to $devsim_dir/NAME.out. Any number of
# devices may run at once. A device whose link is a Wine COM port
# (PREFIX/dosdevices/comN) is stopped only after Wine's server of that prefix
# has let go of its terminal: the server takes the pty as its controlling
# terminal when it opens it, and the device's hang-up would take it down.
#
# A device answers within microseconds, as the chip does, only while the
# machine lets it run at once: beside a load on every core a device of
# ordinary priority waited several milliseconds for a core, and its answer
# missed the synchronisation's window of 10 ms. Where this may (as root),
# each device runs at the lowest real-time priority (round robin, 1), above
# every ordinary process; it sleeps until a byte or one of its own times is
# due, so it takes a core only for the moments it serves. Elsewhere it runs
# as an ordinary process. devsim_realtime=0 runs it so everywhere.
#
# Works under `set -euo pipefail`. devsim_start must run in the script's own
# shell, not in a subshell or a command substitution: the devices' process
# ids are kept in shell variables.

. "$(dirname "${BASH_SOURCE[0]}")/wait.sh"
devsim_program=${devsim_program:-}
devsim_dir=${devsim_dir:-}
devsim_who=${devsim_who:-$(basename "$0" .sh)}
devsim_ready_seconds=${devsim_ready_seconds:-10}  # for the "ready" line
devsim_stop_seconds=${devsim_stop_seconds:-5}     # from SIGTERM to SIGKILL
devsim_realtime=${devsim_realtime:-}              # 1 or 0; empty: 1 where chrt may
declare -gA devsim_pids=() devsim_links=() devsim_status=()
devsim_names=()  # the running devices, in the order they were started

# devsim_start NAME LINK [DEVSIM OPTIONS...]: $devsim_program LINK OPTIONS in
# the background, and a wait for its "ready" line. Returns 0 once the device
# serves. Otherwise it says why on standard error, with the device's output,
# leaves no process behind and returns 1: at once when the device ended,
# after $devsim_ready_seconds when it never got ready.
devsim_start() {
  local name=$1 link=$2
  shift 2
  case "$name" in
    ''|*[!A-Za-z0-9_-]*) echo "$devsim_who: devsim_start: bad device name '$name'" >&2; return 2 ;;
  esac
  if [ -z "$devsim_program" ] || [ -z "$devsim_dir" ]; then
    echo "$devsim_who: devsim_start: devsim_program and devsim_dir must be set" >&2
    return 2
  fi
  if [ -n "${devsim_pids[$name]:-}" ]; then
    echo "$devsim_who: devsim_start: device $name runs already" >&2
    return 2
  fi
  local out=$devsim_dir/$name.out
  mkdir -p "$devsim_dir"
  if [ -z "$devsim_realtime" ]; then
    devsim_realtime=0
    chrt --rr 1 true 2>/dev/null && devsim_realtime=1
  fi
  local priority=()
  [ "$devsim_realtime" = 1 ] && priority=(chrt --rr 1)
  "${priority[@]}" "$devsim_program" "$link" "$@" </dev/null >"$out" 2>&1 &
  local pid=$!
  devsim_pids[$name]=$pid
  devsim_links[$name]=$link
  devsim_status[$name]=
  devsim_names+=("$name")

  local why waited=0
  wait_for_line "$out" '^ready' "$devsim_ready_seconds" "$pid" 2>/dev/null || waited=$?
  [ "$waited" = 0 ] && return 0
  if [ "$waited" = 2 ]; then
    devsim_reap "$name"
    why="it ended with exit status ${devsim_status[$name]}"
    grep -q '^ready' "$out" 2>/dev/null && why+=" right after it was ready" || why+=" before it was ready"
  else
    why="it was not ready after $devsim_ready_seconds s"
    devsim_stop "$name"
  fi
  if [ -s "$out" ]; then
    echo "$devsim_who: the device on $link did not start: $why; its output:" >&2
    sed 's/^/  /' "$out" >&2
  else
    echo "$devsim_who: the device on $link did not start: $why; it printed nothing" >&2
  fi
  return 1
}

# devsim_scratch NAME: makes a new folder NAME.XXXXXX for a script's devices
# and their files (traces, flash dumps) and prints its path: in memory, on
# the tmpfs at /dev/shm where the machine has one, else in $TMPDIR or /tmp.
# A device writes its trace line by line as it serves, between a command
# and its answer: a write that a busy disk holds up would hold the answer
# up past the protocol's windows of a few milliseconds, which no real
# device's answer is.
devsim_scratch() {
  local root=${TMPDIR:-/tmp}
  if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
    root=/dev/shm
  fi
  mktemp -d "$root/$1.XXXXXX"
}

# devsim_alive NAME: whether device NAME runs.
devsim_alive() {
  local pid=${devsim_pids[$1]:-}
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# devsim_pid NAME: the process id of device NAME while it runs.
devsim_pid() {
  echo "${devsim_pids[$1]:-}"
}

# devsim_exit_status NAME: how device NAME ended once it was stopped or
# ended by itself (0; 1 when it could not write its flash file; 137 when it
# had to be killed).
devsim_exit_status() {
  echo "${devsim_status[$1]:-}"
}

# devsim_stop NAME...: stops those devices as devsim_stop_all stops all.
# Names that do not run are passed over.
devsim_stop() {
  local name pid prefix prefixes=() stopping=()
  for name in "$@"; do
    [ -n "${devsim_pids[$name]:-}" ] || continue
    stopping+=("$name")
    if prefix=$(wine_prefix_of "${devsim_links[$name]}"); then
      case " ${prefixes[*]} " in *" $prefix "*) ;; *) prefixes+=("$prefix") ;; esac
    fi
  done
  [ "${#stopping[@]}" -gt 0 ] || return 0
  for prefix in "${prefixes[@]}"; do wine_release "$prefix"; done
  for name in "${stopping[@]}"; do kill -TERM "${devsim_pids[$name]}" 2>/dev/null || true; done
  local deadline=$(($(wait_now_us) + devsim_stop_seconds * 1000000)) left
  for name in "${stopping[@]}"; do
    pid=${devsim_pids[$name]}
    # What is left of the one bound that all of them share.
    left=$(((deadline - $(wait_now_us)) / 1000))
    [ "$left" -gt 0 ] || left=0
    if ! wait_for_exit "$pid" "$((left / 1000)).$(printf '%03d' $((left % 1000)))" 2>/dev/null; then
      echo "$devsim_who: the device on ${devsim_links[$name]} did not end within $devsim_stop_seconds s of SIGTERM; killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    devsim_reap "$name"
  done
  return 0
}

# devsim_stop_all: stops every device that runs. Wine's server lets go of
# the terminals of those on a Wine COM port first; then SIGTERM to all (each
# writes its --flash-out and removes its link as it ends), a wait of at most
# $devsim_stop_seconds for them to end, SIGKILL for any left, and every
# process reaped. Safe to call again and from an EXIT trap.
devsim_stop_all() {
  devsim_stop "${devsim_names[@]}"
}

# devsim_reap NAME: waits for the process of device NAME, which has ended or
# been killed, keeps its exit status and forgets it.
devsim_reap() {
  local status=0
  wait "${devsim_pids[$1]}" 2>/dev/null || status=$?
  devsim_status[$1]=$status
  devsim_forget "$1"
}

devsim_forget() {
  local name=$1 other kept=()
  unset "devsim_pids[$name]"
  for other in "${devsim_names[@]}"; do
    [ "$other" = "$name" ] || kept+=("$other")
  done
  devsim_names=("${kept[@]}")
  return 0
}

# wine_prefix_of LINK: the Wine prefix whose COM port LINK is
# (PREFIX/dosdevices/comN); fails for any other path.
wine_prefix_of() {
  case "$1" in
    */dosdevices/*) (cd "${1%/dosdevices/*}" 2>/dev/null && pwd) || echo "${1%/dosdevices/*}" ;;
    *) return 1 ;;
  esac
}

# wine_release [PREFIX]: waits for Wine's server of PREFIX (default
# $WINEPREFIX) to end once its programs have; one still there after 30 s is
# killed.
wine_release() {
  local prefix=${1:-${WINEPREFIX:-}}
  [ -n "$prefix" ] || return 0
  WINEPREFIX=$prefix timeout 30 wineserver -w >/dev/null 2>&1 ||
    WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1 || true
}

# wine_port_usable LINK: whether LINK (PREFIX/dosdevices/comN) may take a
# device: nothing is there, or an earlier pty's link. Wine links the serial
# devices of this machine to com1, com2, ... each time it starts, and would
# take such a number back; then this says so and fails.
wine_port_usable() {
  local taken port
  taken=$(readlink "$1" 2>/dev/null) || taken=
  case "$taken" in
    ''|/dev/pts/*) return 0 ;;
  esac
  port=$(basename "$1")
  echo "$devsim_who: ${port^^} is Wine's link to $taken; choose another number" >&2
  return 1
}
