#!/usr/bin/env bash
# The test command: installs what is missing, configures and builds the
# normal and the sanitizer (address, undefined) configuration, and runs
# every test in both, then the package's check, the Windows tests under wine
# and the fuzzers. A part that fails fails the command. A part that cannot
# run here (the real serial ports cannot be masked, a test skipped for want of
# what it needs) does not fail it, but is listed at the end under "not run:",
# and the last line says how many.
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

# What could not run, one line each (scripts/windows.sh adds its own).
INTLZR_NOT_RUN=$(mktemp /tmp/intlzr-not-run.XXXXXX)
export INTLZR_NOT_RUN
if [ "$INTLZR_PORTS_MASKED" != 1 ]; then
    echo "the port guard: the real serial ports could not be masked (no private mount namespace); the suites ran with ZEMBREL_DEVICE set only" >>"$INTLZR_NOT_RUN"
fi

# intlzr-records' tests start a throw-away PostgreSQL server and CTest stops
# it after them, failed or not; should ctest itself be cut short, it is
# stopped here (and by its own watchdog once ctest is gone).
stop_test_servers() {
    local b
    for b in build build-asan; do
        bash tests/records_db/pg_server.sh stop "$b/tests/records_db/pg-server" || true
    done
}
# The last lines: what did not run, and how the command ended.
finish() {
    local status=$?
    stop_test_servers
    local count
    count=$(grep -c . "$INTLZR_NOT_RUN" || true)
    echo
    if [ "$count" -gt 0 ]; then
        echo "== not run:"
        sed 's/^/  /' "$INTLZR_NOT_RUN"
    fi
    rm -f "$INTLZR_NOT_RUN"
    if [ "$status" -ne 0 ]; then
        local also=""
        [ "$count" -eq 0 ] || also="; $count part(s) not run (listed above)"
        echo "test: FAILED (status $status)$also"
    elif [ "$count" -gt 0 ]; then
        echo "test: passed, but $count part(s) NOT RUN (listed above)"
    else
        echo "test: passed, every part run"
    fi
    exit "$status"
}
trap finish EXIT

# Runs ctest, passing its status on, and lists the tests it skipped.
run_ctest() {
    local what=$1 log
    shift
    log=$(mktemp)
    local status=0
    ctest "$@" 2>&1 | tee "$log" || status=$?
    sed -nE "s/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)\$/$what: skipped: \1/p" "$log" >>"$INTLZR_NOT_RUN"
    rm -f "$log"
    return "$status"
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINTLZR_SANITIZE=ON -DINTLZR_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"

echo "== tests (normal build)"
run_ctest "normal build" --test-dir build --output-on-failure -j "$jobs"
bash scripts/check-leftovers.sh
echo "== tests (address and undefined-behaviour sanitizers)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "sanitizer build" --test-dir build-asan --output-on-failure -j "$jobs"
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

echo "== fuzzers (every target, a minute in all)"
bash scripts/fuzz.sh 60
