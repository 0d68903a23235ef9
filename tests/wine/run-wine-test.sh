#!/usr/bin/env bash
# Runs one Windows test program under Wine, with a pseudo-terminal peer
# standing in as the device on a COM port.
#
#   run-wine-test.sh PTY_PEER|none TEST_EXE COM_NUMBER [ARGS...]
#
# PTY_PEER  the native pty-peer program, or "none" for a test without a port
# TEST_EXE  the Windows test program
# COM_NUMBER the port the peer appears as: $WINEPREFIX/dosdevices/com<N>;
#           the test program learns it from QUILLON_TEST_COM. With a peer,
#           com<N+1> is linked to /dev/null: a device that opens but is no
#           serial port, for the failure paths of the open.
#
# Environment: WINEPREFIX (default: a "wineprefix" folder beside TEST_EXE;
# created and booted on first use), QUILLON_WINE_TIMEOUT (seconds for the
# test program, default 600), QUILLON_WINE_VERBOSE=1 for the peer's log.
# Exits with the test program's status; 124 when it ran out of time, 2 on bad
# arguments, 3 when the prefix or the peer could not be set up.
set -u

if [ $# -lt 3 ]; then
  echo "usage: $0 PTY_PEER|none TEST_EXE COM_NUMBER [ARGS...]" >&2
  exit 2
fi
peer_bin=$1
test_exe=$2
com=$3
shift 3

case "$com" in
  ''|*[!0-9]*) echo "run-wine-test: COM number must be decimal: '$com'" >&2; exit 2 ;;
esac
if [ ! -f "$test_exe" ]; then
  echo "run-wine-test: no test program at $test_exe" >&2
  exit 2
fi
if [ "$peer_bin" != none ] && [ ! -x "$peer_bin" ]; then
  echo "run-wine-test: no pty-peer at $peer_bin" >&2
  exit 2
fi
if ! command -v wine >/dev/null 2>&1; then
  echo "run-wine-test: wine is not installed" >&2
  exit 3
fi

test_dir=$(cd "$(dirname "$test_exe")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$test_dir/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml,winemenubuilder.exe="}
test_timeout=${QUILLON_WINE_TIMEOUT:-600}

. "$(dirname "$0")/../../scripts/lib/devsim.sh"
peer_pid=
peer_dir=
plain_link=
cleanup() {
  # Wine's server takes the pseudo-terminal as its controlling terminal when
  # it opens it; it has to be gone before the peer hangs the terminal up.
  if [ -n "$peer_pid" ]; then
    wine_release
  fi
  if [ -n "$peer_pid" ]; then
    kill -TERM "$peer_pid" 2>/dev/null
    wait_for_exit "$peer_pid" 5 2>/dev/null || kill -KILL "$peer_pid" 2>/dev/null
    wait "$peer_pid" 2>/dev/null
    peer_pid=
  fi
  if [ -n "$peer_dir" ]; then
    rm -rf "$peer_dir"
    peer_dir=
  fi
  if [ -n "$plain_link" ]; then
    rm -f "$plain_link"
    plain_link=
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A new prefix is booted once, quietly; concurrent runs wait for each other.
bash "$(dirname "$0")/boot-prefix.sh" || exit 3

# The peer serves a pseudo-terminal under dosdevices/com<N>. Wine links the
# serial devices it finds on this machine to com1, com2, ... each time it
# starts; such a number cannot be used (the link would be taken back).
if [ "$peer_bin" != none ]; then
  mkdir -p "$WINEPREFIX/dosdevices"
  link="$WINEPREFIX/dosdevices/com$com"
  taken=$(readlink "$link" 2>/dev/null)
  case "$taken" in
    ''|/dev/pts/*) ;;
    *) echo "run-wine-test: COM$com is Wine's link to $taken in $WINEPREFIX; choose another port number" >&2
       exit 3 ;;
  esac
  peer_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillon-peer.XXXXXX") || exit 3
  peer_args=()
  [ "${QUILLON_WINE_VERBOSE:-0}" = 1 ] && peer_args+=(-v)
  timeout --signal=TERM $((test_timeout + 60)) "$peer_bin" "${peer_args[@]}" "$link" >"$peer_dir/out" &
  peer_pid=$!
  # Wait (at most 10 s) for its "ready" line.
  wait_for_line -F "$peer_dir/out" ready 10 "$peer_pid" || { echo "run-wine-test: pty-peer did not get ready" >&2; exit 3; }
  if [ ! -L "$link" ]; then
    echo "run-wine-test: $link is missing" >&2
    exit 3
  fi
  # com<N+1>: a device that opens but is no serial port (unless Wine uses
  # that number for a real one, which is then left alone).
  other="$WINEPREFIX/dosdevices/com$((com + 1))"
  taken=$(readlink "$other" 2>/dev/null)
  case "$taken" in
    ''|/dev/null|/dev/pts/*) ln -sfn /dev/null "$other" && plain_link=$other ;;
  esac
fi

start=$(date +%s.%N)
QUILLON_TEST_COM=$com timeout --kill-after=10 "$test_timeout" wine "$test_exe" "$@"
status=$?
end=$(date +%s.%N)
if [ "$status" = 124 ]; then
  echo "run-wine-test: $test_exe ran out of time (${test_timeout} s)" >&2
fi
awk -v s="$start" -v e="$end" -v name="$(basename "$test_exe")" \
  'BEGIN { printf "run-wine-test: %s took %.1f s under Wine\n", name, e - s }' >&2
exit "$status"
