#!/usr/bin/env bash
# A PostgreSQL server of the tests' own, from Debian's postgresql package:
# a fresh cluster in a scratch folder under /tmp, reached only through a
# unix socket in that folder (no TCP port, no system service, no password).
#
#   scratch-postgres.sh start STATE   starts one; STATE (a file) then holds its folder
#   scratch-postgres.sh stop STATE    stops the one that STATE names and removes its folder
#
# The server listens in FOLDER (socket FOLDER/.s.PGSQL.5432); its superuser
# is "vintrax", trusted on the socket, and it holds an empty database
# vintrax_tests: postgresql:///vintrax_tests?host=FOLDER&user=vintrax
#
# initdb and postgres refuse to run as root, so under root (as CI runs) the
# server runs as the unprivileged user "nobody"; anyone else runs it as
# themselves.
set -euo pipefail

action=${1:?start or stop}
state=${2:?the state file}

bindir=
for candidate in /usr/lib/postgresql/*/bin; do
  [ -x "$candidate/initdb" ] && bindir=$candidate
done
if [ -z "$bindir" ]; then
  echo "scratch-postgres: no initdb under /usr/lib/postgresql/*/bin (install the postgresql package: scripts/install-deps)" >&2
  exit 1
fi

as_server=()
if [ "$(id -u)" -eq 0 ]; then
  as_server=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups --)
fi

stop() {
  [ -f "$state" ] || return 0
  local folder
  folder=$(cat "$state")
  if [ -n "$folder" ] && [ -d "$folder/data" ]; then
    (cd "$folder" && "${as_server[@]}" "$bindir/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1) || true
  fi
  case "$folder" in /tmp/vintrax-pg.*) rm -rf "$folder" ;; esac
  rm -f "$state"
}

case "$action" in
  start)
    stop  # one left behind by a run that did not end
    folder=$(mktemp -d /tmp/vintrax-pg.XXXXXX)
    chmod 711 "$folder"
    [ ${#as_server[@]} -eq 0 ] || chown nobody "$folder"
    cd "$folder"
    if ! "${as_server[@]}" "$bindir/initdb" -D "$folder/data" -U vintrax --auth=trust -E UTF8 --locale=C --no-sync \
        >"$folder/initdb.log" 2>&1; then
      cat "$folder/initdb.log" >&2
      rm -rf "$folder"
      exit 1
    fi
    # Speed over durability: the tests' data need not survive a crash.
    if ! "${as_server[@]}" "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
        -o "-k $folder -c listen_addresses= -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=60" \
        start >/dev/null; then
      cat "$folder/server.log" >&2 || true
      rm -rf "$folder"
      exit 1
    fi
    # The tests' database; each test works in a schema of its own.
    "$bindir/createdb" -h "$folder" -U vintrax vintrax_tests
    echo "$folder" >"$state"
    echo "$folder"
    ;;
  stop)
    stop
    ;;
  *)
    echo "scratch-postgres: start or stop, not $action" >&2
    exit 2
    ;;
esac
