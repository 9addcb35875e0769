#!/usr/bin/env bash
# The test command: installs what is missing, configures and builds the
# normal and the sanitizer (address, undefined) configuration, and runs
# every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
intlzr_install_deps

# Nothing here may reach a real serial port: the suite runs where every real
# port is covered by an empty file (wine maps each one to a COM name), and
# with ZEMBREL_DEVICE set.
# Whether the guard can be had is asked once, with a command of no weight,
# so that no status of the suite itself is taken for its answer.
if [ "${INTLZR_PORTS_MASKED:-}" != 1 ]; then
    if bash scripts/no-serial-ports.sh true; then
        exec bash scripts/no-serial-ports.sh bash "$0" "$@"
    fi
    echo "test: the real serial ports cannot be masked here (no mount namespace, or /dev cannot be mounted over from one); running with ZEMBREL_DEVICE set only" >&2
    export INTLZR_PORTS_MASKED=0
fi
export ZEMBREL_DEVICE=sim
jobs=$(nproc)

# intlzr-records' tests start a throw-away PostgreSQL server and CTest stops
# it after them, failed or not; should ctest itself be cut short, it is
# stopped here (and by its own watchdog once ctest is gone).
stop_test_servers() {
    local b
    for b in build build-asan; do
        bash tests/records_db/pg_server.sh stop "$b/tests/records_db/pg-server" || true
    done
}
trap stop_test_servers EXIT

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINTLZR_SANITIZE=ON -DINTLZR_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"

echo "== tests (normal build)"
ctest --test-dir build --output-on-failure -j "$jobs"
bash scripts/check-leftovers.sh
echo "== tests (address and undefined-behaviour sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
bash scripts/check-leftovers.sh

# The optimiser warns in other build types where these two are clean: the
# optimised sanitizer build, where g++ 12 has, is built here too
# (scripts/build-types.sh builds every other one).
echo "== build type Release with the sanitizers (built, warnings as errors)"
bash scripts/build-types.sh Release:sanitize

echo "== Debian package (built, unpacked into a temporary root, programs run, man pages rendered, lintian)"
bash scripts/package.sh --check

echo "== Windows programs (cross-built, tests under wine)"
bash scripts/windows.sh

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzer (bounded run)"
    scripts/fuzz.sh 60
fi
