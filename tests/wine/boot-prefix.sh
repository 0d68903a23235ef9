#!/usr/bin/env bash
# Makes sure the Wine prefix $WINEPREFIX exists and is booted; a new one is
# booted once, quietly (under Xvfb if wineboot wants a display). Concurrent
# callers wait for each other. Exits 3 when the prefix cannot be set up.
set -u
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml,winemenubuilder.exe="}
mkdir -p "$(dirname "$WINEPREFIX")"
(
  if command -v flock >/dev/null 2>&1; then
    flock -w 600 9 || { echo "boot-prefix: prefix lock timed out" >&2; exit 3; }
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -d "$WINEPREFIX/dosdevices" ]; then
    echo "boot-prefix: creating Wine prefix $WINEPREFIX" >&2
    boot_ok=0
    if timeout 600 wineboot -i >/dev/null 2>&1 && timeout 120 wineserver -w >/dev/null 2>&1; then
      boot_ok=1
    elif command -v xvfb-run >/dev/null 2>&1; then
      timeout 600 xvfb-run -a sh -c 'wineboot -i && wineserver -w' >/dev/null 2>&1 && boot_ok=1
    fi
    if [ "$boot_ok" != 1 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "boot-prefix: wineboot failed for $WINEPREFIX" >&2
      exit 3
    fi
  fi
) 9>"$WINEPREFIX.lock" || exit 3
