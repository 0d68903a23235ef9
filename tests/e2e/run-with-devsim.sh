#!/usr/bin/env bash
# Runs a command against the simulated device on a pseudo-terminal, then
# checks the device's flash.
#
#   run-with-devsim.sh DEVSIM LINK [--expect FILE@OFFSET] [--wine] [DEVSIM OPTIONS...] -- COMMAND [ARGS...]
#
# DEVSIM   the vintrax-devsim program; LINK the path its pty is linked at (a
#          QUILLON_COM<n> path, or $WINEPREFIX/dosdevices/com<n> with --wine)
# --expect the device's flash, dumped when it stops, must hold FILE's bytes
#          from OFFSET (bytes from the start of the flash) on
# --wine   COMMAND runs under Wine: the prefix is booted first, and Wine's
#          server is let go before the device hangs up its terminal
# Leaves the device's trace of the line in LINK.trace. Exits with the
# command's status, or 1 when the flash differs, 3 when the device did not
# start.
set -u
devsim=$1 link=$2
shift 2
expect= wine=0 options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case "$1" in
    --expect) expect=$2; shift 2 ;;
    --wine) wine=1; shift ;;
    *) options+=("$1"); shift ;;
  esac
done
[ "${1:-}" = -- ] && shift
[ $# -gt 0 ] || { echo "run-with-devsim: no command" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
if [ "$wine" = 1 ]; then
  bash "$here/../wine/boot-prefix.sh" || exit 3
  export WINEDEBUG=-all
fi

. "$here/../../scripts/lib/devsim.sh"
work=$(devsim_scratch quillon-e2e) || exit 3
flash="$work/flash.bin"
devsim_program=$devsim
devsim_dir=$work
# The device traces into the scratch folder (in memory); LINK.trace leads to
# it while the command runs and keeps a copy of it afterwards.
mkdir -p "$(dirname "$link")"
rm -f "$link.trace"
ln -s "$work/device.trace" "$link.trace"
keep_trace() { [ -L "$link.trace" ] && rm -f "$link.trace" && cp "$work/device.trace" "$link.trace"; }
trap 'devsim_stop_all; keep_trace; rm -rf "$work"' EXIT

devsim_start devsim "$link" --flash-out "$flash" --trace "$work/device.trace" "${options[@]}" || exit 3

timeout --kill-after=10 "${QUILLON_E2E_TIMEOUT:-600}" "$@"
status=$?
devsim_stop_all
[ "$status" = 0 ] || { echo "run-with-devsim: the command failed ($status); trace in $link.trace" >&2; exit "$status"; }

if [ -n "$expect" ]; then
  file=${expect%@*} offset=$((${expect##*@}))
  size=$(stat -c %s "$file")
  if ! cmp -s -n "$size" "$file" <(tail -c +$((offset + 1)) "$flash"); then
    echo "run-with-devsim: the device's flash differs from $file at offset $offset" >&2
    cmp -n "$size" "$file" <(tail -c +$((offset + 1)) "$flash") | head -3 >&2
    exit 1
  fi
  echo "run-with-devsim: the device's flash holds $file ($size bytes) at offset $offset"
fi
exit 0
