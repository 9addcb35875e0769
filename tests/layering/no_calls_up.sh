#!/bin/sh
# The uart library refers to nothing the platform or the system defines:
# a line says why it failed, it never prints or exits through the seam.
#   no_calls_up.sh NM LIBUART LIBPLATFORM LIBZEMBREL
set -eu
nm="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$nm" --defined-only --extern-only -P "$3" "$4" | awk 'NF >= 2 && $2 ~ /^[TDBRVW]$/ {print $1}' | sort -u >"$work/above"
"$nm" --undefined-only -P "$2" | awk 'NF >= 2 {print $1}' | sort -u >"$work/needed"
comm -12 "$work/above" "$work/needed" >"$work/calls"
if [ -s "$work/calls" ]; then
    echo "the uart library calls into the layers above it:"
    c++filt <"$work/calls"
    exit 1
fi
echo "the uart library calls nothing above it"
