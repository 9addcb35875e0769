#!/usr/bin/env bash
# The card cycle against the protocol limit, per profile, in simulated time:
# builds the normal configuration and runs bench_cycle (extra arguments are
# passed on, e.g. --latency 0). INTLZR_BUILD names another build directory
# (default build). Exit status 1 when a profile's ratio is above 1.01 or its
# character count is not the protocol's.
set -euo pipefail
cd "$(dirname "$0")/.."
export ZEMBREL_DEVICE=sim  # nothing here may reach a real serial port
build="${INTLZR_BUILD:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_cycle >/dev/null
exec "$build"/benchmarks/bench_cycle --goal 1.01 "$@"
