#!/usr/bin/env bash
# What the test suite left behind: processes of its tests still running and
# temporary folders not removed, after a full run or a run stopped halfway.
#
#   scripts/check-leftovers.sh               list them; status 1 if there is any
#   scripts/check-leftovers.sh --sweep       kill and remove them (status 0 once gone)
#   scripts/check-leftovers.sh --since FILE  also list what was made or changed directly in
#                                            /tmp (and TMPDIR) since FILE, yours
#   scripts/check-leftovers.sh --all         also count processes of runs still going
#
# Every test runs under the test launcher (tests/support/test_launcher.cpp):
# its processes carry INTLZR_TEST_RUN=KEEPER.START in their environment and
# it writes in TMPDIR/intlzr-test.KEEPER.START/, both gone when its keeper
# ends. A marked process or a folder whose keeper no longer runs is a
# leftover; the next launcher to start sweeps them as --sweep does.
set -uo pipefail

sweep=0 all=0 since=""
while [ $# -gt 0 ]; do
    case "$1" in
        --sweep) sweep=1 ;;
        --all) all=1 ;;
        --since) since="${2:?--since needs a file}"; shift ;;
        -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "check-leftovers: unknown argument $1; see --help" >&2; exit 2 ;;
    esac
    shift
done

# Whether the keeper named by KEEPER.START still runs.
keeper_alive() {
    local pid=${1%%.*} start=${1#*.} stat
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "$(echo "$stat" | awk '{print $20}')" = "$start" ]
}

left=0
me=$(id -u)
for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = $$ ] && continue
    [ -O "$dir" ] || continue
    run=$(tr '\0' '\n' 2>/dev/null < "$dir/environ" | sed -n 's/^INTLZR_TEST_RUN=//p' | head -n1)
    [ -n "$run" ] || continue
    if keeper_alive "$run" && [ "$all" = 0 ]; then continue; fi
    what=$(tr '\0' ' ' 2>/dev/null < "$dir/cmdline" | cut -c1-120)
    state="left running (its run ${run} is over)"
    keeper_alive "$run" && state="running (run ${run} still going)"
    if [ "$sweep" = 1 ]; then
        kill -KILL "$pid" 2>/dev/null && echo "check-leftovers: killed process $pid: $what"
    else
        echo "check-leftovers: process $pid $state: $what"
        left=1
    fi
done

for base in "${TMPDIR:-/tmp}" /tmp; do
    for folder in "$base"/intlzr-test.*; do
        [ -d "$folder" ] || continue
        [ "$(stat -c %u "$folder")" = "$me" ] || continue
        run=${folder##*/intlzr-test.}
        keeper_alive "$run" && continue
        if [ "$sweep" = 1 ]; then
            chmod -R u+rwx "$folder" 2>/dev/null
            rm -rf "$folder" && echo "check-leftovers: removed $folder"
        else
            echo "check-leftovers: folder $folder left (its run is over)"
            left=1
        fi
    done
    [ "$base" = /tmp ] && break
done

if [ -n "$since" ]; then
    for base in "${TMPDIR:-/tmp}" /tmp; do
        while IFS= read -r path; do
            case "${path##*/}" in intlzr-test.*) continue ;; esac
            echo "check-leftovers: $path made or changed in $base during the run"
            left=1
        done < <(find "$base" -mindepth 1 -maxdepth 1 -user "$me" -newer "$since" 2>/dev/null)
        [ "$base" = /tmp ] && break
    done
fi

[ "$left" = 0 ] && [ "$sweep" = 0 ] && echo "check-leftovers: no process of a test left running, no folder left"
exit "$left"
