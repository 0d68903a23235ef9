#!/usr/bin/env bash
# `vintrax station` in real time: simulated boards (vintrax-devsim on
# pseudo-terminals) are put on and taken off its ports while it runs, and
# what it printed, its exit code, the boards' flash and traces and the pass
# history are checked.
#
#   vintrax-station-e2e.sh CASE DEVSIM VINTRAX FIRMWARE [--postgres STATE | --wine]
#
# CASE       swap          three ports, two boards each, swapped as each
#                          finishes: each board stays on a while after its
#                          pass (it keeps answering), then is taken off and a
#                          fresh one put on. Every board programmed exactly
#                          once (one boot entry in its trace, its flash the
#                          file), the display's lines and rows, the summary's
#                          figures, six history rows that agree, exit 0
#            boot-mode     the same with boards that come in their boot
#                          loader, one port, two boards
#            serial        serial numbers from the history, one port: the
#                          first board fails its ID check and gives 001000
#                          back, the second takes it (its flash: the file and
#                          001000 at 0x0FF800); the rows say returned, used;
#                          the station names the next number
#            wrong-sha     --expect-sha256 of another file: the station and a
#                          program refuse with exit 1 before any byte reaches
#                          the board (its trace shows nothing from the host)
#            interrupt     two boards and a port without one; SIGINT during
#                          the write: exit 1, both passes stopped, each board
#                          reset and answering its application, every port
#                          given back, the history's rows interrupted
#            history-lost  (PostgreSQL) the history's table goes away after
#                          the first board: the second board is not touched,
#                          the station ends with exit 4
#            wine-one      (--wine) vintrax.exe under Wine in $WINEPREFIX: one
#                          board on COM61 and no adapter on COM62, --boards 1:
#                          the board programmed, COM62 said to have none, exit 0
# --wine     VINTRAX is vintrax.exe, run under Wine (wine-one only; Windows
#            builds have no history)
# --postgres the history goes to the tests' scratch PostgreSQL server that
#            STATE names (tests/history/scratch-postgres.sh), in a schema of its
#            own; without it to a SQLite file in the scratch folder
# Every case checks with tty-state ($TTY_STATE) that the ports are given back
# as they were found. Exits 0 when every check holds.
set -u
case_name=$1 devsim=$2 vintrax=$3 firmware=$4
postgres_state=
wine=0
[ "${5:-}" = --postgres ] && postgres_state=${6:?the state file of the scratch server}
[ "${5:-}" = --wine ] && wine=1
if [ "$wine" = 1 ] || [ "$case_name" = wine-one ]; then
  [ "$wine" = 1 ] && [ "$case_name" = wine-one ] || { echo "vintrax-station-e2e: wine-one runs with --wine alone" >&2; exit 2; }
fi
here=$(cd "$(dirname "$0")" && pwd)
unset QUILLON_ID_CODE QUILLON_TRACE VINTRAX_HISTORY
for variable in $(env | sed -n 's/^\(QUILLON_COM[0-9]*\)=.*/\1/p'); do unset "$variable"; done

. "$here/../../scripts/lib/devsim.sh"
. "$here/../../scripts/lib/wait.sh"
work=$(devsim_scratch vintrax-station-e2e) || exit 3
fail() {
  echo "vintrax-station-e2e ($case_name): FAILED: $*" >&2
  echo "--- the station printed:" >&2; cat "$work/stdout" >&2 2>/dev/null
  echo "--- on standard error:" >&2; cat "$work/stderr" >&2 2>/dev/null
  local kept="${TMPDIR:-/tmp}/vintrax-station-e2e-$case_name-traces"
  rm -rf "$kept" && mkdir -p "$kept" && cp "$work"/*.txt "$kept"/ 2>/dev/null &&
    echo "vintrax-station-e2e: the boards' traces are in $kept" >&2
  exit 1
}
devsim_program=$devsim
devsim_dir=$work
station_pid=
SCHEMA=
cleanup() {
  [ -n "$station_pid" ] && kill -KILL "$station_pid" 2>/dev/null
  devsim_stop_all
  [ -n "$SCHEMA" ] && "$PSQL" "$POSTGRES_BASE" -qc "DROP SCHEMA $SCHEMA CASCADE" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
[ "$wine" = 1 ] || [ -n "${TTY_STATE:-}" ] ||
  { echo "vintrax-station-e2e: TTY_STATE must name the tty-state tool" >&2; exit 2; }

history=$work/passes.db
if [ -n "$postgres_state" ]; then
  # A schema of its own on the scratch server, through its unix socket.
  folder=$(cat "$postgres_state") || exit 3
  PSQL=
  for candidate in /usr/lib/postgresql/*/bin/psql; do [ -x "$candidate" ] && PSQL=$candidate; done
  [ -n "$PSQL" ] || { echo "vintrax-station-e2e: no psql" >&2; exit 3; }
  POSTGRES_BASE="postgresql:///vintrax_tests?host=$folder&user=vintrax"
  SCHEMA=station_e2e_$$
  "$PSQL" "$POSTGRES_BASE" -qc "CREATE SCHEMA $SCHEMA" || exit 3
  history="$POSTGRES_BASE&options=-c%20search_path%3D$SCHEMA"
fi
digest=$(sha256sum "$firmware" | cut -d' ' -f1)
expected=$work/expected.bin
srec_cat "$firmware" -fill 0xFF 0x080000 0x100000 -offset -0x080000 -o "$expected" -binary || exit 3

# put_board PORT NAME [devsim options]: a fresh board on port PORT (its link
# $work/comPORT, QUILLON_COMPORT), tracing into NAME.txt and writing its
# flash to NAME.bin when it is taken off.
declare -A port_before=()
put_board() {
  local port=$1 name=$2; shift 2
  export "QUILLON_COM$port=$work/com$port"
  devsim_start "$name" "$work/com$port" --flash-out "$work/$name.bin" --trace "$work/$name.txt" "$@" || exit 3
  [ -n "${port_before[$port]:-}" ] || port_before[$port]=$("$TTY_STATE" "$work/com$port") ||
    fail "tty-state: cannot read COM$port"
}
# take_board NAME: the board is taken off; its flash file is written.
take_board() { devsim_stop "$1"; }
# port_given_back PORT: not exclusive, its settings as before (checked while
# a board is on it: its link stands).
port_given_back() {
  local after
  after=$("$TTY_STATE" "$work/com$1") || fail "tty-state: cannot read COM$1 after the station"
  grep -qx 'exclusive 0' <<<"$after" || fail "COM$1 is still in exclusive mode"
  [ "$(grep settings <<<"${port_before[$1]}")" = "$(grep settings <<<"$after")" ] ||
    fail "COM$1's settings were not restored: ${port_before[$1]} / $after"
}
# boot_entries NAME: how often the board was told to start its boot loader;
# synchronisations NAME: how often its boot loader was synchronised.
boot_entries() { grep -c 'start the boot loader' "$work/$1.txt"; }
synchronisations() { grep -c 'synchronised at' "$work/$1.txt"; }
flash_holds_file() { cmp -s "$expected" "$work/$1.bin"; }

# station ARGS...: vintrax station FIRMWARE ARGS in the background, its
# output in stdout and stderr (a file: plain lines).
station() {
  timeout --kill-after=10 240 "$vintrax" station "$firmware" --history "$history" --station e2e-line --fast "$@" \
    >"$work/stdout" 2>"$work/stderr" &
  station_pid=$!
}
wait_station() {
  wait "$station_pid"
  status=$?
  station_pid=
}
# lines PATTERN: how many lines the station printed that match PATTERN.
lines() { grep -cE -- "$1" "$work/stdout" 2>/dev/null; }
# wait_for PATTERN [COUNT]: until COUNT (default 1) lines match (120 s at
# most, and no longer than the station runs).
wait_for() {
  wait_for_lines "$work/stdout" "$1" "${2:-1}" 120 "$station_pid" || fail "no line \"$1\" (${2:-1} of them) came"
}
# rows: the history's passes as JSON.
rows() { "$vintrax" history "$history" --passes --json | jq -c '.passes'; }
# check_history N RESULT: N rows, each RESULT, of this file at this station
# with the board's facts.
check_history() {
  local passes; passes=$(rows) || fail "vintrax history cannot read $history"
  [ "$(jq length <<<"$passes")" = "$1" ] || fail "the history holds $(jq length <<<"$passes") passes, not $1: $passes"
  jq -e --arg d "$digest" --arg f "$firmware" --arg r "$2" 'all(.[]; .result == $r and .file_sha256 == $d and
      .file == $f and .station == "e2e-line" and .operation == "program" and .processor == "M16P" and
      .pacing == "fast" and .boot_version == "VER.1.00" and .program_length == 18212 and .duration_s > 0)' \
    <<<"$passes" >/dev/null || fail "a history row disagrees: $passes"
}
# swap_boards PORTS BOARDS [devsim options]: as each board's pass ends, the
# board stays on for 3 s (it keeps answering: it must not be taken again),
# then is taken off; once the station has said that the port's adapter is
# not there, a fresh board is put on, until each port has had BOARDS boards.
# (A board that is being taken off stops answering before its link goes: the
# station may show the port waiting for a board first, and a board put on at
# once would hide the gone adapter from it.)
swap_boards() {
  local ports=($1) boards=$2; shift 2
  local -A board=() ended_at=() taken=()
  local p n now deadline=$(($(wait_now_us) + 240000000))
  for p in "${ports[@]}"; do board[$p]=1; done
  while [ "$(wait_now_us)" -lt "$deadline" ]; do
    kill -0 "$station_pid" 2>/dev/null || return 0
    now=$(date +%s%N)
    for p in "${ports[@]}"; do
      n=${board[$p]}
      [ "$n" -lt "$boards" ] || continue
      if [ -z "${ended_at[$p]:-}" ]; then
        [ "$(lines "^COM$p\| pass $n: ")" -ge 1 ] && ended_at[$p]=$now
      elif [ -z "${taken[$p]:-}" ]; then
        if [ $((now - ended_at[$p])) -ge 3000000000 ]; then
          # Counted first: the port may show it before the board has ended.
          taken[$p]=$(lines "^COM$p\| no adapter: ")
          take_board "b$p-$n"
        fi
      elif [ "$(lines "^COM$p\| no adapter: ")" -gt "${taken[$p]}" ]; then
        board[$p]=$((n + 1))
        unset "ended_at[$p]" "taken[$p]"
        put_board "$p" "b$p-${board[$p]}" "$@"
      fi
    done
    sleep 0.1
  done
  fail "the boards were not all swapped in time"
}

case "$case_name" in
  swap)
    for p in 61 62 63; do put_board $p "b$p-1"; done
    started=$(date +%s)
    station --port 61 --port 62 --port 63 --boards 6
    swap_boards "61 62 63" 2
    wait_station
    echo "--- the station took $(($(date +%s) - started)) s"
    [ "$status" = 0 ] || fail "exit code $status, expected 0"
    for p in 61 62 63; do port_given_back $p; done
    devsim_stop_all
    for p in 61 62 63; do
      for n in 1 2; do
        [ "$(boot_entries "b$p-$n")" = 1 ] || fail "board $n on COM$p entered its boot loader $(boot_entries "b$p-$n") times"
        flash_holds_file "b$p-$n" || fail "the flash of board $n on COM$p differs from the file"
      done
      # What the display showed of each port, in plain lines.
      for pattern in "^COM$p  waiting for a board +0 passed  0 failed$" "^COM$p  PROGRAMMING +[0-9]+%" \
                     "^COM$p\| pass 1: PASS in [0-9.]+ s$" "^COM$p  PASS +1 passed  0 failed$" \
                     "^COM$p\| no adapter: $work/com$p is not there" "^COM$p\| the adapter is back$" \
                     "^COM$p\| pass 2: PASS in [0-9.]+ s$" "^COM$p  PASS +2 passed  0 failed$"; do
        [ "$(lines "$pattern")" -ge 1 ] || fail "no line \"$pattern\""
      done
      [ "$(lines "^COM$p\| pass 3")" = 0 ] || fail "a third pass on COM$p"
      grep -qE "^  COM$p +2 +2 +0 +0 +[0-9.]+ s +[0-9.]+ s$" "$work/stdout" || fail "no summary row for COM$p"
    done
    grep -qE "^Station summary: 6 passes on 3 ports in .* \([0-9]+ an hour\)$" "$work/stdout" || fail "no summary line"
    grep -qE "^  All +6 +6 +0 +0 " "$work/stdout" || fail "no summary row for all ports"
    grep -qx "Every pass passed (6)." "$work/stdout" || fail "no line saying every pass passed"
    check_history 6 success
    for p in 61 62 63; do
      [ "$(rows | jq --arg p COM$p '[.[] | select(.port == $p)] | length')" = 2 ] || fail "not two rows for COM$p"
    done
    # The history's own figures: two first attempts a port, all passed.
    summary=$("$vintrax" history "$history" --csv) || fail "vintrax history failed"
    echo "$summary"
    [ "$(grep -c ",$digest,e2e-line,COM6[123],program,2,2,0,0,0,2,2,1.0000," <<<"$summary")" = 3 ] ||
      fail "the history's summary does not count two first-attempt passes a port"
    ;;

  boot-mode)
    put_board 64 b64-1 --start-in-boot
    station --port 64 --boot-mode --boards 2
    swap_boards 64 2 --start-in-boot
    wait_station
    [ "$status" = 0 ] || fail "exit code $status, expected 0"
    port_given_back 64
    devsim_stop_all
    for n in 1 2; do
      [ "$(boot_entries b64-$n)" = 0 ] || fail "board $n was told to enter its boot loader"
      # One synchronisation for its pass; its departure's looks synchronise
      # a board that is back in its boot loader only (this one runs its
      # application after the reset).
      [ "$(synchronisations b64-$n)" = 1 ] || fail "board $n was synchronised $(synchronisations b64-$n) times"
      flash_holds_file b64-$n || fail "the flash of board $n differs from the file"
    done
    check_history 2 success
    ;;

  serial)
    # Serial numbers from the history: the first board fails its ID check and
    # gives its number back, the second takes it (port 81).
    put_board 81 b81-1 --id-code 01020304050607
    station --port 81 --boards 2 --serial-at 0x0FF800 --serial-format dec:6 --serial-from-history --serial-start 1000
    swap_boards 81 2
    wait_station
    [ "$status" = 1 ] || fail "exit code $status, expected 1 (the first board failed)"
    port_given_back 81
    devsim_stop_all
    grep -qE "^COM81\| pass 1: FAIL at Check processor ID .*, serial number 001000$" "$work/stdout" ||
      fail "no line of the first pass with its number"
    grep -qE "^COM81\| pass 2: PASS in [0-9.]+ s, serial number 001000$" "$work/stdout" ||
      fail "the second board did not take the number given back"
    grep -qx "Next serial number: 001001." "$work/stdout" || fail "the station does not say which number comes next"
    cp "$expected" "$work/expected-serial.bin"
    printf '001000' | dd of="$work/expected-serial.bin" bs=1 seek=$((0x0FF800 - 0x080000)) conv=notrunc status=none
    cmp -s "$work/expected-serial.bin" "$work/b81-2.bin" || fail "the second board does not hold the file and 001000"
    passes=$(rows) || fail "vintrax history cannot read $history"
    jq -e 'length == 2 and .[0].serial == "001000" and .[0].serial_state == "returned" and
           .[1].serial == "001000" and .[1].serial_state == "used"' <<<"$passes" >/dev/null ||
      fail "the history's rows do not say returned, then used: $passes"
    ;;

  wrong-sha)
    put_board 65 b65-1
    station --port 65 --expect-sha256 "$(printf '%064d' 0)"
    wait_station
    [ "$status" = 1 ] || fail "exit code $status, expected 1"
    grep -qF "vintrax: $firmware is not the expected file: its SHA-256 is $digest, not $(printf '%064d' 0); the station did not start, no device was touched" \
      "$work/stderr" || fail "no message naming both digests"
    [ ! -s "$work/stdout" ] || fail "the station printed its display"
    timeout 60 "$vintrax" program "$firmware" --port 65 --expect-sha256 "$(printf '%064d' 0)" >"$work/stdout" 2>"$work/stderr"
    [ $? = 1 ] || fail "program: exit code not 1"
    port_given_back 65
    devsim_stop_all
    grep -q 'host->dev' "$work/b65-1.txt" && fail "a byte reached the board"
    [ ! -e "$history" ] || [ "$(rows | jq length)" = 0 ] || fail "a refused file was recorded"
    ;;

  interrupt)
    put_board 66 b66-1
    put_board 67 b67-1
    export QUILLON_COM68=$work/com68  # a port without a board
    station --port 66 --port 67 --port 68
    wait_for "^COM66  PROGRAMMING +[2-9][0-9]%"
    wait_for "^COM67  PROGRAMMING +[2-9][0-9]%"
    sent=$(date +%s%N)
    kill -INT "$(pgrep -P "$station_pid" | head -1)"
    wait_station
    echo "--- the station ended $((($(date +%s%N) - sent) / 1000000)) ms after the interrupt"
    [ "$status" = 1 ] || fail "exit code $status, expected 1"
    for p in 66 67; do
      grep -qE "^COM$p\| pass 1: STOPPED at Write to flash memory" "$work/stdout" || fail "COM$p's pass was not stopped"
      grep -qE "^  COM$p +1 +0 +0 +1 " "$work/stdout" || fail "no summary row for COM$p"
      grep -q "reset" "$work/b$p-1.txt" || fail "board $p was not reset"
      port_given_back $p
      restarts=$(wait_count "$work/b$p-1.txt" '  restarting$')
      wait_for_lines "$work/b$p-1.txt" '  application running at ' "$restarts" 30 ||
        fail "board $p did not restart its application after its reset"
      timeout 60 "$vintrax" param read "$work/probe$p.bin" --port $p >/dev/null 2>&1 ||
        fail "board $p does not answer in its application"
    done
    grep -qE "^  COM68 +0 +0 +0 +0 " "$work/stdout" || fail "no summary row for COM68"
    grep -qx "Stopped: COM66 (1), COM67 (1)" "$work/stdout" || fail "no line naming the stopped ports"
    passes=$(rows)
    [ "$(jq length <<<"$passes")" = 2 ] || fail "not two rows: $passes"
    jq -e 'all(.[]; .result == "interrupted" and .failed_step == "Write to flash memory" and .ended_at != null)' \
      <<<"$passes" >/dev/null || fail "the rows do not say interrupted: $passes"
    [ -z "$(pgrep -P $$ -f 'vintrax (program|board-watch)')" ] || fail "a child of the station is left"
    ;;

  history-lost)
    case "$history" in postgresql://*) ;; *) echo "vintrax-station-e2e: history-lost needs a PostgreSQL history" >&2; exit 2 ;; esac
    put_board 69 b69-1
    station --port 69
    wait_for "^COM69\| pass 1: PASS"
    first_row_success() { [ "$(rows | jq -r '.[0].result')" = success ]; }
    wait_until 30 "$station_pid" "the first pass's row" first_row_success || fail "the first pass was not recorded"
    # The history's table goes away: the next start cannot be written.
    "$PSQL" "$POSTGRES_BASE" -qc "ALTER TABLE $SCHEMA.passes RENAME TO passes_gone" || exit 3
    shown=$(lines "^COM69  (waiting for a board|NO ADAPTER)")
    take_board b69-1
    wait_for "^COM69  (waiting for a board|NO ADAPTER)" $((shown + 1))
    put_board 69 b69-2
    wait_station
    [ "$status" = 4 ] || fail "exit code $status, expected 4"
    grep -q "could not record the start of the pass on COM69" "$work/stderr" || fail "no message naming the start"
    grep -q "the board on COM69 was not touched; no further pass starts, the station ends" "$work/stderr" ||
      fail "no message saying the station ends"
    port_given_back 69
    devsim_stop_all
    [ "$(boot_entries b69-2)" = 0 ] || fail "the second board was touched"
    flash_holds_file b69-1 || fail "the first board's flash differs from the file"
    ;;

  wine-one)
    bash "$here/../wine/boot-prefix.sh" || exit 3
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml,winemenubuilder.exe="}
    for n in 61 62; do wine_port_usable "$WINEPREFIX/dosdevices/com$n" || exit 3; done
    rm -f "$WINEPREFIX/dosdevices/com62"
    devsim_start w61 "$WINEPREFIX/dosdevices/com61" --flash-out "$work/w61.bin" --trace "$work/w61.txt" || exit 3
    timeout --kill-after=10 240 wine "$vintrax" station "Z:$firmware" --port 61 --port 62 --boards 1 --fast \
      --expect-sha256 "$digest" >"$work/stdout.crlf" 2>"$work/stderr.crlf"
    status=$?
    tr -d '\r' <"$work/stdout.crlf" >"$work/stdout"
    tr -d '\r' <"$work/stderr.crlf" >"$work/stderr"
    [ "$status" = 0 ] || fail "exit code $status, expected 0"
    grep -qE '^COM61\| pass 1: PASS in ' "$work/stdout" || fail "no pass on COM61"
    grep -qE '^COM62  NO ADAPTER ' "$work/stdout" || fail "COM62 was not said to have no adapter"
    grep -qx "Every pass passed (1)." "$work/stdout" || fail "no line saying every pass passed"
    devsim_stop_all
    [ "$(boot_entries w61)" = 1 ] || fail "the board entered its boot loader $(boot_entries w61) times"
    flash_holds_file w61 || fail "the flash differs from the file"
    ;;

  *)
    echo "vintrax-station-e2e: no case $case_name" >&2
    exit 2
    ;;
esac
echo "vintrax-station-e2e ($case_name): passed"
