#!/usr/bin/env bash
# Mutation testing of a module: its mutants built and tested on N workers, the
# table of what the tests caught (docs/testing.md, "Mutation testing").
#
#   scripts/mutants.sh --module station --workers 4 --seed 1 --per-file 40
#   scripts/mutants.sh --module report --list          # the mutants, nothing run
#   scripts/mutants.sh --only report/text.cpp:42       # the mutants of one line again
#
# Everything but --list runs under the port guard (scripts/no-serial-ports.sh),
# with ZEMBREL_DEVICE=sim. Not part of the test command.
set -u
here=$(cd "$(dirname "$0")" && pwd)
export ZEMBREL_DEVICE=sim
for a in "$@"; do
    if [ "$a" = --list ] || [ "$a" = --table-from ] || [ "$a" = --help ] || [ "$a" = -h ]; then
        exec python3 "$here/mutants.py" "$@"
    fi
done
exec bash "$here/no-serial-ports.sh" python3 "$here/mutants.py" "$@"
