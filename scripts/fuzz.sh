#!/usr/bin/env bash
# Builds the libFuzzer target (clang, coverage, address and undefined-
# behaviour sanitizers) in build-fuzz and runs it for SECONDS (default 60)
# on a copy of the seed corpus in a temporary directory, so the repository
# is not changed. Prints executions and time; exits non-zero when the
# fuzzer found a crash, a sanitizer report or a broken invariant (the input
# is then kept in build-fuzz/artifacts/). Without clang++ it says so and
# exits 0.
#
# Reproduce a finding: build-fuzz/fuzz_card build-fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
export ZEMBREL_DEVICE=sim  # nothing here may reach a real serial port

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found; fuzzer skipped"
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/fresh" "$work/artifacts"

if ! { cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ &&
       cmake --build build-fuzz --target fuzz_card make_seeds; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "fuzz: FAILED to build the fuzzer" >&2
    exit 1
fi

cp fuzz/corpus/* "$work/corpus/"
# Seeds made afresh from the simulated bench as it is now, read beside the
# committed ones.
if ! build-fuzz/make_seeds "$work/fresh" >"$work/seeds.log" 2>&1; then
    cat "$work/seeds.log" >&2
    echo "fuzz: warning: the good card's seed no longer replays to 0 (bench or fuzz line changed)" >&2
fi

status=0
build-fuzz/fuzz_card -max_total_time="$seconds" -max_len=4096 -timeout=5 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/fresh" \
    >"$work/log" 2>&1 || status=$?

execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$work/log" | tail -n 1)
done_line=$(grep -E '^Done [0-9]+ runs in' "$work/log" | tail -n 1 || true)
units=$(find "$work/corpus" -type f | wc -l)
echo "fuzz: ${done_line:-no summary} (executions ${execs:-?}, ${rate:-?}/s, slowest unit ${slowest:-?} s," \
    "corpus ${units} inputs, limit ${seconds} s)"

if [ "$status" -ne 0 ]; then
    echo "fuzz: FAILED (status $status); the fuzzer's report:" >&2
    grep -E 'fuzz_card:|ERROR|SUMMARY|runtime error|Test unit written|deadly signal|timeout' "$work/log" | head -n 40 >&2 || true
    mkdir -p build-fuzz/artifacts
    cp "$work"/artifacts/* build-fuzz/artifacts/ 2>/dev/null || true
    echo "fuzz: inputs kept in build-fuzz/artifacts/; replay with build-fuzz/fuzz_card FILE" >&2
    exit 1
fi
