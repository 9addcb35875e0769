#!/usr/bin/env bash
# The Windows programs: installs what is missing, cross-builds intlzr.exe and
# zembrel-bench.exe (and their tests) into build-windows with mingw-w64, and
# runs the tests under wine.
#
#   scripts/windows.sh            build, then run the Windows tests under wine
#   scripts/windows.sh --build    build only (no wine)
#   scripts/windows.sh --bench N  build, then N whole cards of intlzr.exe under
#                                 wine against the Linux zembrel-bench (figures)
#
# Wine maps every serial device it finds to a COM name, so every wine run
# here, wineboot included, happens inside the guard that covers the real
# serial ports (scripts/no-serial-ports.sh); started on its own, the script
# runs itself under the guard, and where the guard cannot be had it builds
# but runs nothing under wine, saying why: on its own it then fails; under
# the test command (INTLZR_NOT_RUN names the list) the tests are listed there
# as not run. Each run has a wine prefix of its
# own in a temporary folder, maps the COM names its tests use to
# pseudo-terminals, and sets ZEMBREL_DEVICE for every program it starts.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=test
case "${1:-}" in
    --build) mode=build ;;
    --bench) mode=bench ;;
    "") ;;
    *) echo "usage: scripts/windows.sh [--build | --bench CARDS]" >&2; exit 2 ;;
esac
if [ "$mode" != build ] && [ "${INTLZR_PORTS_MASKED:-}" = "" ]; then
    status=0
    bash scripts/no-serial-ports.sh bash "$0" "$@" || status=$?
    [ "$status" -ne 125 ] && exit "$status"
    export INTLZR_PORTS_MASKED=0
fi
. scripts/deps.sh
intlzr_install_deps cmake ninja-build g++ g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev googletest \
    libssl-dev nlohmann-json3-dev libtomlplusplus-dev wine wine64 python3 zip
export ZEMBREL_DEVICE=sim
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))

# The Linux programs, for the tests across the two (intlzr.exe against the
# Linux zembrel-bench and the other way round).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target intlzr zembrel-bench
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DINTLZR_LINUX_BUILD="$PWD/build" >/dev/null
cmake --build build-windows -j "$jobs"
[ "$mode" = build ] && exit 0

if [ "${INTLZR_PORTS_MASKED:-}" != 1 ]; then
    why="the Windows tests under wine (the real serial ports cannot be masked here: no private mount namespace, and wine would map them to COM names)"
    if [ -n "${INTLZR_NOT_RUN:-}" ]; then
        # Under the test command: listed at its end, the command goes on.
        echo "windows: NOT RUN: $why" >&2
        echo "windows: $why" >>"$INTLZR_NOT_RUN"
        exit 0
    fi
    echo "windows: FAILED: not run: $why; built only (scripts/windows.sh --build builds without running)" >&2
    exit 1
fi

# A wine prefix of this run's own; wine's own messages go to its log.
WINEPREFIX=$(mktemp -d /tmp/intlzr-wine.XXXXXX)
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_log="$WINEPREFIX.log"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$wine_log"
}
trap cleanup EXIT
echo "== wine prefix $WINEPREFIX"
if ! timeout 180 wineboot -i >"$wine_log" 2>&1; then
    echo "windows: wineboot failed; its output:" >&2
    tail -20 "$wine_log" >&2
    exit 1
fi
# The COM names the tests use, each on a link that a test points at a
# pseudo-terminal of its own (tests/windows/com_peer.py).
export INTLZR_COM_LINK_DIR="$WINEPREFIX/ports"
mkdir -p "$INTLZR_COM_LINK_DIR"
for port in COM9 COM12; do
    timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /d "$INTLZR_COM_LINK_DIR/$port" /f >>"$wine_log" 2>&1
done
# wine reads the port names when it starts: start it again.
timeout 60 wineserver -k >/dev/null 2>&1 || true
timeout 60 wineserver -w >/dev/null 2>&1 || true

if [ "$mode" = bench ]; then
    timeout 900 python3 tests/windows/bench_wine.py build-windows/intlzr.exe build/zembrel-bench "${2:-10}"
    exit $?
fi
echo "== tests of the Windows programs (under wine)"
timeout 1200 ctest --test-dir build-windows --output-on-failure -j "$jobs"
