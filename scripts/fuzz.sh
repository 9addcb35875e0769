#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, coverage, address and undefined-
# behaviour sanitizers) in build-fuzz and runs each in turn, the SECONDS
# given (default 60) split evenly between them, on a copy of its seed
# corpus (fuzz/corpus-<target>/) in a temporary directory, so the repository
# is not changed. Prints executions and time per target; exits non-zero when
# a target found a crash, a sanitizer report or a broken invariant (the
# input is then kept in build-fuzz/artifacts/). Without clang++ it says so
# and exits 0.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]   (default: every target)
#
# Reproduce a finding: build-fuzz/<target> build-fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
# Every fuzz target; the same list as FUZZ_TARGETS in fuzz/CMakeLists.txt.
TARGETS="fuzz_card fuzz_bench_stream fuzz_telnet fuzz_rfc2217 fuzz_settings fuzz_report fuzz_trace_reader fuzz_classify"
seconds="${1:-60}"
shift || true
if [ "$#" -gt 0 ]; then TARGETS="$*"; fi
export ZEMBREL_DEVICE=sim  # nothing here may reach a real serial port

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found; fuzzer skipped"
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2086
if ! { cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ &&
       cmake --build build-fuzz --target $TARGETS make_seeds; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "fuzz: FAILED to build the fuzzer" >&2
    exit 1
fi

count=$(echo $TARGETS | wc -w)
share=$(( seconds / count ))
if [ "$share" -lt 1 ]; then share=1; fi

failed=0
for target in $TARGETS; do
    dir="$work/$target"
    mkdir -p "$dir/corpus" "$dir/fresh" "$dir/artifacts"
    if [ -d "fuzz/corpus-$target" ]; then cp "fuzz/corpus-$target"/* "$dir/corpus/"; fi
    if [ "$target" = fuzz_card ]; then
        # Seeds made afresh from the simulated bench as it is now, read
        # beside the committed ones.
        if ! build-fuzz/make_seeds "$dir/fresh" >"$dir/seeds.log" 2>&1; then
            cat "$dir/seeds.log" >&2
            echo "fuzz: warning: the good card's seed no longer replays to 0 (bench or fuzz line changed)" >&2
        fi
    fi

    status=0
    "build-fuzz/$target" -max_total_time="$share" -max_len=4096 -timeout=5 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$dir/fresh" \
        >"$dir/log" 2>&1 || status=$?

    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -n 1)
    slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$dir/log" | tail -n 1)
    done_line=$(grep -E '^Done [0-9]+ runs in' "$dir/log" | tail -n 1 || true)
    units=$(find "$dir/corpus" -type f | wc -l)
    echo "fuzz: $target: ${done_line:-no summary} (executions ${execs:-?}, ${rate:-?}/s," \
        "slowest unit ${slowest:-?} s, corpus ${units} inputs, limit ${share} s)"

    if [ "$status" -ne 0 ]; then
        echo "fuzz: $target FAILED (status $status); the fuzzer's report:" >&2
        grep -E "$target:|ERROR|SUMMARY|runtime error|Test unit written|deadly signal|timeout" "$dir/log" |
            head -n 40 >&2 || true
        mkdir -p build-fuzz/artifacts
        cp "$dir"/artifacts/* build-fuzz/artifacts/ 2>/dev/null || true
        echo "fuzz: inputs kept in build-fuzz/artifacts/; replay with build-fuzz/$target FILE" >&2
        failed=1
    fi
done
exit "$failed"
