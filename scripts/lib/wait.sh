# Waiting for events from a bash script: a line in a file, a file, a
# process's end, a signal taken. Each wait has a bound in seconds, generous
# enough for a busy machine, and ends as soon as its event has come, so that
# an idle machine does not outrun it either. Sourced, not run:
#
#   . "$top/scripts/lib/wait.sh"
#   wait_for_line "$work/out" '^Write to flash memory\.\.\.' 60 "$pid" || fail "the write never began"
#   wait_for_lines "$link.trace" 'read parameter block' $((seen + 1)) 30 "$pid" || fail ...
#   wait_for_file "$flash" 10 || fail "no flash dump"
#   kill -INT "$pid"; wait_for_signal_taken "$pid" INT 10; kill -INT "$pid"
#   wait_for_exit "$pid" 10 || { kill -KILL "$pid"; fail "still runs"; }
#
# Each returns 0 once its event has come; otherwise it says on standard
# error what did not come (naming $wait_who, default the script's name) and
# returns 1 after its bound, or 2 at once when the process PID that was to
# bring the event has ended without it. Works under `set -euo pipefail`
# when called as a condition (`|| fail ...`).

wait_who=${wait_who:-$(basename "$0" .sh)}
wait_poll_seconds=${wait_poll_seconds:-0.02}

# The time in microseconds (bash's own clock: no process started).
wait_now_us() { local t=${EPOCHREALTIME/./}; echo "$((10#$t))"; }

# wait_until SECONDS PID WHAT COMMAND...: runs COMMAND until it succeeds
# (0), for at most SECONDS (1), or until process PID (when not empty) has
# ended, checking COMMAND once more after it ended (2). WHAT names the
# event in the message.
wait_until() {
  local seconds=$1 pid=$2 what=$3
  shift 3
  local deadline=$(($(wait_now_us) + $(wait_seconds_us "$seconds")))
  while :; do
    "$@" && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      "$@" && return 0
      echo "$wait_who: $what: the process $pid ended first" >&2
      return 2
    fi
    if [ "$(wait_now_us)" -ge "$deadline" ]; then
      echo "$wait_who: $what: not within $seconds s" >&2
      return 1
    fi
    sleep "$wait_poll_seconds"
  done
}

# SECONDS (whole or with a fraction: 2.5) in microseconds.
wait_seconds_us() {
  local whole=${1%.*} fraction=0
  [[ $1 == *.* ]] && fraction=${1#*.}
  fraction=${fraction}000000
  echo $((10#${whole:-0} * 1000000 + 10#${fraction:0:6}))
}

# wait_count FILE PATTERN: how many lines of FILE match the extended
# regular expression PATTERN (0 while FILE is not there).
wait_count() {
  local n
  n=$(grep -cE -- "$2" "$1" 2>/dev/null) || true
  echo "${n:-0}"
}

# wait_for_lines [-F] FILE PATTERN COUNT SECONDS [PID]: until at least COUNT
# lines of FILE match PATTERN (an extended regular expression; with -F a
# whole line, given as it is).
wait_for_lines() {
  local fixed=0
  [ "$1" = -F ] && { fixed=1; shift; }
  local file=$1 pattern=$2 count=$3 seconds=$4 pid=${5:-}
  if [ "$fixed" = 1 ]; then
    wait_until "$seconds" "$pid" "$count line(s) \"$pattern\" in $file" wait_fixed_lines "$file" "$pattern" "$count"
  else
    wait_until "$seconds" "$pid" "$count line(s) matching \"$pattern\" in $file" \
      wait_matching_lines "$file" "$pattern" "$count"
  fi
}
wait_matching_lines() { [ "$(wait_count "$1" "$2")" -ge "$3" ]; }
wait_fixed_lines() {
  local n
  n=$(grep -cxF -- "$2" "$1" 2>/dev/null) || true
  [ "${n:-0}" -ge "$3" ]
}

# wait_for_line [-F] FILE PATTERN SECONDS [PID]: until a line of FILE
# matches PATTERN (as wait_for_lines, one line).
wait_for_line() {
  if [ "$1" = -F ]; then
    shift
    wait_for_lines -F "$1" "$2" 1 "$3" "${4:-}"
  else
    wait_for_lines "$1" "$2" 1 "$3" "${4:-}"
  fi
}

# wait_for_file FILE SECONDS [PID]: until FILE is there and not empty.
wait_for_file() { wait_until "$2" "${3:-}" "the file $1" test -s "$1"; }

# wait_for_exit PID SECONDS: until process PID has ended (a child of this
# shell is reaped by the caller's `wait` afterwards).
wait_for_exit() { wait_until "$2" "" "the end of process $1" wait_process_gone "$1"; }
wait_process_gone() {
  ! kill -0 "$1" 2>/dev/null && return 0
  # A process that has ended but is not yet reaped is a zombie (the state
  # follows the program's name in parentheses).
  local stat
  stat=$(<"/proc/$1/stat") 2>/dev/null || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}

# wait_for_signal_taken PID SIGNAL SECONDS: until process PID has taken
# SIGNAL (a name such as INT, or a number) that was sent to it, so that the
# next one of the same kind is counted apart instead of merging with it
# while both are pending; at once when PID has ended.
wait_for_signal_taken() {
  local number
  number=$(kill -l "$2" 2>/dev/null) || number=$2
  wait_until "$3" "" "process $1 taking SIG$(kill -l "$number")" wait_signal_not_pending "$1" "$number"
}
wait_signal_not_pending() {
  local status=/proc/$1/status line mask
  [ -r "$status" ] || return 0
  while read -r line; do
    case "$line" in
      SigPnd:* | ShdPnd:*)
        mask=${line#*:}
        mask=$((16#${mask//[[:space:]]/}))
        (((mask >> ($2 - 1)) & 1)) && return 1
        ;;
    esac
  done <"$status" 2>/dev/null
  return 0
}
