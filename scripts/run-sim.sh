#!/usr/bin/env bash
# Runs intlzr on the simulated bench, in real time at the line's real speed,
# after installing what is missing and building.
#
# DEMO VALUES for the simulated bench only: these keys, PIN and back-door
# code are made up for the demonstration and are not built into the program.
# On a real bench, supply your own through the same settings.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
intlzr_install_deps "${INTLZR_BUILD_PACKAGES[@]}"
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DINTLZR_BENCHMARKS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target intlzr >/dev/null

export ZEMBREL_DEVICE=sim
export ZEMBREL_SIM_CARDS="${ZEMBREL_SIM_CARDS:-ok,badkey:2,ok,nowake,pinstop:2,lockedsecond}"
export ZEMBREL_KEY1="${ZEMBREL_KEY1:-013023045067101123145167}"      # demo value
export ZEMBREL_KEY2="${ZEMBREL_KEY2:-376354332310276254232210}"      # demo value
export ZEMBREL_PIN="${ZEMBREL_PIN:-24681357}"                        # demo value
export ZEMBREL_BACKDOOR="${ZEMBREL_BACKDOOR:-314159}"                # demo value
exec build-run/intlzr "$@"
