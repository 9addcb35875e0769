#!/usr/bin/env bash
# The long soak: builds the normal configuration and runs CARDS simulated
# cards (default 100000) with faults from a seeded mix, checking every
# card's result code and fixture commands and the memory at the end.
#   scripts/soak.sh [CARDS [SEED]]
# INTLZR_BUILD names another build directory (default build).
# Exit status 0: no mismatch and the heap flat.
set -euo pipefail
cd "$(dirname "$0")/.."
export ZEMBREL_DEVICE=sim  # nothing here may reach a real serial port
cards="${1:-100000}"
seed="${2:-1}"
build="${INTLZR_BUILD:-build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target soak >/dev/null
exec "$build"/benchmarks/soak --cards "$cards" --seed "$seed"
