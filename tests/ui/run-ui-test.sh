#!/usr/bin/env bash
# Runs the UI driver under Wine on an X server of its own (xvfb-run), with
# the simulated device serving a Wine COM port.
#
#   run-ui-test.sh DEVSIM|none COM [--expect FILE@OFFSET] [--resets N]
#                  [--null-port M] [--host-trace FILE] [DEVSIM OPTIONS...]
#                  -- DRIVER [ARGS...]
#
# DEVSIM       the native vintrax-devsim, or "none" for a test without device
# COM          the device appears as $WINEPREFIX/dosdevices/com<COM>
# --expect     the device's flash must hold FILE's bytes from OFFSET on
#              afterwards (checked by tests/e2e/run-with-devsim.sh)
# --resets N   the device's trace must show exactly N reset commands
# --null-port  com<M> is linked to /dev/null for the run: a port that opens
#              but has no device behind it
# --host-trace the program gets QUILLON_TRACE=FILE (as Wine names it): the
#              library's trace of the line must show the pass, the ID code
#              masked, with as many page program commands as the device's
# The device's trace is left in $WINEPREFIX/dosdevices/com<COM>.trace.
#
# Environment: WINEPREFIX (booted on first use), QUILLON_UI_TIMEOUT (seconds
# for the driver, default 600). Exits with the driver's status, 1 when a
# check of the device failed, 2 on bad arguments, 3 when Wine or the device
# could not be set up.
set -u
here=$(cd "$(dirname "$0")" && pwd)

[ $# -ge 2 ] || { echo "usage: $0 DEVSIM|none COM [OPTIONS...] -- DRIVER [ARGS...]" >&2; exit 2; }
devsim=$1 com=$2
shift 2
case "$com" in
  ''|*[!0-9]*) echo "run-ui-test: COM number must be decimal: '$com'" >&2; exit 2 ;;
esac
expect=() resets= null_port= host_trace= device_options=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case "$1" in
    --expect) expect=(--expect "$2"); shift 2 ;;
    --resets) resets=$2; shift 2 ;;
    --null-port) null_port=$2; shift 2 ;;
    --host-trace) host_trace=$2; shift 2 ;;
    *) device_options+=("$1"); shift ;;
  esac
done
[ "${1:-}" = -- ] && shift
[ $# -gt 0 ] || { echo "run-ui-test: no driver command" >&2; exit 2; }
command -v wine >/dev/null 2>&1 || { echo "run-ui-test: wine is not installed" >&2; exit 3; }
command -v xvfb-run >/dev/null 2>&1 || { echo "run-ui-test: xvfb-run is not installed" >&2; exit 3; }

export WINEPREFIX=${WINEPREFIX:?WINEPREFIX must be set}
export WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml,winemenubuilder.exe="}
bash "$here/../wine/boot-prefix.sh" || exit 3
dosdevices=$WINEPREFIX/dosdevices
mkdir -p "$dosdevices"

# Wine draws the windows' frames itself (there is no window manager on the
# X server), so that captions and borders show in the pictures.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

. "$here/../../scripts/lib/devsim.sh"
null_link=
cleanup() {
  wine_release
  [ -n "$null_link" ] && rm -f "$null_link"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A link that Wine made itself for a serial device of this machine would be
# taken back; such a number cannot be used.
usable_link() {
  local taken; taken=$(readlink "$1" 2>/dev/null)
  case "$taken" in
    ''|/dev/null|/dev/pts/*) return 0 ;;
    *) echo "run-ui-test: $(basename "$1") is Wine's link to $taken; choose another port number" >&2; return 1 ;;
  esac
}
usable_link "$dosdevices/com$com" || exit 3
if [ -n "$null_port" ]; then
  usable_link "$dosdevices/com$null_port" || exit 3
  ln -sfn /dev/null "$dosdevices/com$null_port" && null_link=$dosdevices/com$null_port
fi

driver=(timeout --kill-after=10 "${QUILLON_UI_TIMEOUT:-600}"
        xvfb-run -a -s "-screen 0 1280x1024x24" wine "$@")
for arg in "$@"; do
  case "$arg" in
    Z:*.png) mkdir -p "$(dirname "${arg#Z:}")" ;;
  esac
done

if [ "$devsim" = none ]; then
  "${driver[@]}"
  exit $?
fi

[ -x "$devsim" ] || { echo "run-ui-test: no vintrax-devsim at $devsim" >&2; exit 3; }
if [ -n "$host_trace" ]; then
  mkdir -p "$(dirname "$host_trace")" && rm -f "$host_trace"
  export QUILLON_TRACE="Z:$host_trace"
fi
link=$dosdevices/com$com
bash "$here/../e2e/run-with-devsim.sh" "$devsim" "$link" --wine "${expect[@]}" "${device_options[@]}" -- "${driver[@]}"
status=$?
[ "$status" = 0 ] || exit "$status"

if [ -n "$resets" ]; then
  # One trace line per command; the reset command's reads "reset".
  seen=$(grep -cE 'host->dev .* reset$' "$link.trace")
  if [ "$seen" != "$resets" ]; then
    echo "FAIL the device was reset $seen times, not $resets (trace: $link.trace)"
    exit 1
  fi
  echo "PASS the device was reset $resets time(s) (trace: $link.trace)"
fi

if [ -n "$host_trace" ]; then
  [ -s "$host_trace" ] || { echo "FAIL the library wrote no trace to $host_trace"; exit 1; }
  grep -qE '  host +38400  open port '"$com"' \(\\\\\.\\COM'"$com"'\), application settings.*  VUZA_InitFix$' \
    "$host_trace" || { echo "FAIL the trace shows no opening of COM$com"; exit 1; }
  grep -qE '  host->dev +115200  07( \*\*){7} +KVBOOT_IDcheck$' "$host_trace" ||
    { echo "FAIL the trace does not show the ID check with its code masked"; exit 1; }
  pages=$(grep -cE '  host->dev +115200  41 [0-9A-F]{2} [0-9A-F]{2} +KVBOOT_Program$' "$host_trace")
  device_pages=$(grep -c 'page program' "$link.trace")
  if [ "$pages" = 0 ] || [ "$pages" != "$device_pages" ]; then
    echo "FAIL $pages page program commands in the library's trace, $device_pages in the device's"
    exit 1
  fi
  grep -qE '  host->dev +115200  7F +KVBOOT_Reset$' "$host_trace" || { echo "FAIL the trace shows no reset"; exit 1; }
  echo "PASS the library's trace ($host_trace) shows the pass: $pages page program commands as the device saw them"
fi
exit 0
