#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests and the benchmark.
#
#   pg_server.sh start STATE-FILE [WATCHED-PID]
#   pg_server.sh stop STATE-FILE
#   pg_server.sh halt|resume STATE-FILE
#
# start: initdb in a fresh temporary directory (as the unprivileged user
# `nobody` when run as root), a server listening on a Unix socket in that
# directory only (no TCP), trust authentication for the server's own user.
# STATE-FILE then holds the directory (the socket's, for PGHOST) and the
# server's user (for PGUSER), one a line. A server already running for
# STATE-FILE is kept. A watchdog stops the server once WATCHED-PID (default:
# the caller) is gone, or once it is asked to end (SIGTERM), so that a killed
# test run leaves no server behind.
# stop: stops the server (immediate mode) and removes its directory; a
# missing or stale STATE-FILE is no error. halt stops the server and keeps
# its data; resume starts it again (tests of a server that goes away).
set -euo pipefail
what=${1:?start or stop}
state=${2:?state file}
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1)
[ -x "$bin/initdb" ] || { echo "pg_server: no PostgreSQL server installed (Debian package postgresql)" >&2; exit 1; }

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

# stop_dir DIR: the server of DIR stopped and DIR removed.
stop_dir() {
    local dir=$1
    if [ -d "$dir/data" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    case "$dir" in /tmp/intlzr-pg.*) rm -rf "$dir" ;; esac
}

# stop: the server STATE-FILE names; STATE-FILE removed if it still names DIR.
stop() {
    [ -f "$state" ] || return 0
    local dir
    dir=$(sed -n 1p "$state")
    [ -z "$dir" ] || stop_dir "$dir"
    [ "$(sed -n 1p "$state" 2>/dev/null)" != "$dir" ] || rm -f "$state"
}

# run_server DIR: the server of DIR started, waited for.
run_server() {
    local dir=$1
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c max_connections=200 -c shared_buffers=64MB" \
        start >/dev/null || { cat "$dir/server.log" >&2; return 1; }
}

case "$what" in
halt)
    dir=$(sed -n 1p "$state")
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
resume)
    dir=$(sed -n 1p "$state")
    run_server "$dir"
    ;;
stop)
    stop
    ;;
stop-dir)  # the watchdog's: STATE-FILE is taken for the directory
    dir=$state
    stop_dir "$dir"
    ;;
start)
    if [ -f "$state" ]; then
        dir=$(sed -n 1p "$state")
        if [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
            exit 0
        fi
        stop
    fi
    dir=$(mktemp -d /tmp/intlzr-pg.XXXXXXXX)
    # Asked to end before the watchdog is there: nothing left behind.
    trap 'stop_dir "$dir"; exit 143' TERM INT HUP
    user=$(id -un)
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody:nogroup "$dir"
        user=nobody
    fi
    chmod 0700 "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U "$user" --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; rm -rf "$dir"; exit 1; }
    run_server "$dir" || { rm -rf "$dir"; exit 1; }
    printf '%s\n%s\n' "$dir" "$user" >"$state.new"
    mv "$state.new" "$state"
    watched=${3:-$PPID}
    # The watchdog: its own session, no terminal, no descriptor of the caller's.
    # Asked to end (SIGTERM: the test launcher ends what a test left so), it
    # stops the server and removes the directory at once: a server killed
    # outright would leave both, and its shared memory.
    setsid bash -c 'trap "exec bash \"\$3\" stop-dir \"\$2\"" TERM
        while kill -0 "$1" 2>/dev/null && [ -d "$2/data" ]; do sleep 1 & wait $!; done; exec bash "$3" stop-dir "$2"' \
        _ "$watched" "$dir" "$0" </dev/null >/dev/null 2>&1 &
    trap - TERM INT HUP
    ;;
*)
    echo "pg_server: start or stop" >&2
    exit 2
    ;;
esac
