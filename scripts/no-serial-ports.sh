#!/usr/bin/env bash
# Runs a command where no real serial port of this machine can be reached.
#
# In a private mount namespace every /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM*
# is covered by an empty read-only regular file: a program (or wine, which
# maps every serial device it finds to a COM name) that opens one gets "not a
# serial port" instead of whatever is wired to the machine, e.g. a fixture on
# a bench PC. Pseudo-terminals (/dev/pts, /dev/ptmx) stay as they are.
#
#   scripts/no-serial-ports.sh COMMAND [ARG...]
#
# As root the namespace is made directly; otherwise in a user namespace that
# keeps the caller's own user id. Where neither can be had, it runs nothing,
# says so in one line and exits 125. Inside, INTLZR_PORTS_MASKED=1 is set, so
# that scripts can tell they are guarded.
set -u
[ $# -gt 0 ] || { echo "usage: no-serial-ports.sh COMMAND [ARG...]" >&2; exit 2; }
if [ "${INTLZR_PORTS_MASKED:-}" = 1 ]; then
    exec "$@"  # already inside the guard
fi
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    how=(unshare -m)
elif unshare -c -m true 2>/dev/null; then
    how=(unshare -c -m)
else
    echo "no-serial-ports: cannot make a private mount namespace here (unshare refused); nothing run" >&2
    exit 125
fi
exec "${how[@]}" bash -c '
    blank=$(mktemp /tmp/intlzr-no-serial-port.XXXXXX) || exit 125
    chmod 0444 "$blank"
    for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [ -e "$d" ] || continue
        mount --bind "$blank" "$d" 2>/dev/null || { echo "no-serial-ports: cannot mask $d; nothing run" >&2; rm -f "$blank"; exit 125; }
    done
    export INTLZR_PORTS_MASKED=1
    "$@"
    status=$?
    rm -f "$blank"
    exit $status' no-serial-ports "$@"
