#!/usr/bin/env bash
# Runs intlzr on the simulated bench, in real time at the line's real speed,
# after installing what is missing and building. Its arguments go to intlzr.
#
#   bash scripts/run-sim.sh station [STATIONFILE]
# runs intlzr-station instead, on examples/sim-station.toml (or STATIONFILE),
# from build-run/, where its record file and trace are written.
#
# DEMO VALUES for the simulated bench only: these keys, PIN and back-door
# code are made up for the demonstration and are not built into the program.
# On a real bench, supply your own through the same settings.
set -euo pipefail
station_file=""  # the station's file, taken from where the script is run
[[ ${1-} == station ]] && station_file=$(realpath "${2:-$(dirname "$0")/../examples/sim-station.toml}")
cd "$(dirname "$0")/.."
. scripts/deps.sh
intlzr_install_deps "${INTLZR_BUILD_PACKAGES[@]}"
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DINTLZR_BENCHMARKS=OFF >/dev/null
cmake --build build-run -j "$(nproc)" --target intlzr intlzr-station >/dev/null

export ZEMBREL_DEVICE=sim
export ZEMBREL_SIM_CARDS="${ZEMBREL_SIM_CARDS:-ok,badkey:2,ok,nowake,pinstop:2,lockedsecond}"
export ZEMBREL_KEY1="${ZEMBREL_KEY1:-013023045067101123145167}"      # demo value
export ZEMBREL_KEY2="${ZEMBREL_KEY2:-376354332310276254232210}"      # demo value
export ZEMBREL_PIN="${ZEMBREL_PIN:-24681357}"                        # demo value
export ZEMBREL_BACKDOOR="${ZEMBREL_BACKDOOR:-314159}"                # demo value
if [[ -n $station_file ]]; then
    unset ZEMBREL_SIM_CARDS  # each fixture has its own in the station file
    cd build-run
    exec ./intlzr-station "$station_file"
fi
exec build-run/intlzr "$@"
