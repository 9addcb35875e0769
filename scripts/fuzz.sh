#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, coverage, address and undefined-
# behaviour sanitizers) in build-fuzz and runs each on a copy of its seed
# corpus in a temporary directory, so the repository is not changed; the
# SECONDS (default 60) are split between the targets. Prints executions and
# time for each; exits non-zero when a fuzzer found a crash, a sanitizer
# report or a broken invariant (the input is then kept in
# build-fuzz/artifacts/). Without clang++ it says so and exits 0.
#
#   fuzz_card      one card through InitializeCard on a line the input plays
#   fuzz_telnet    the Telnet parser and option negotiation
#   fuzz_rfc2217   the RFC 2217 client against a hostile server
#   fuzz_settings  the settings checks (device forms, host, port, scenarios)
#
# Reproduce a finding: build-fuzz/TARGET build-fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
# Each target's seeds: fuzz/corpus for fuzz_card, fuzz/corpus_NAME for the others.
targets=(fuzz_card fuzz_telnet fuzz_rfc2217 fuzz_settings)
share=$(( seconds / ${#targets[@]} ))
[ "$share" -ge 1 ] || share=1
export ZEMBREL_DEVICE=sim  # nothing here may reach a real serial port

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found; fuzzer skipped"
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/fresh" "$work/artifacts"

if ! { cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ &&
       cmake --build build-fuzz --target "${targets[@]}" make_seeds; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "fuzz: FAILED to build the fuzzer" >&2
    exit 1
fi

# Seeds made afresh from the simulated bench as it is now, read beside the
# committed ones.
if ! build-fuzz/make_seeds "$work/fresh" >"$work/seeds.log" 2>&1; then
    cat "$work/seeds.log" >&2
    echo "fuzz: warning: the good card's seed no longer replays to 0 (bench or fuzz line changed)" >&2
fi

failed=0
for target in "${targets[@]}"; do
    seeds="fuzz/corpus_${target#fuzz_}"
    [ "$target" = fuzz_card ] && seeds=fuzz/corpus
    rm -rf "$work/corpus" && mkdir -p "$work/corpus"
    cp "$seeds"/* "$work/corpus/"
    extra=()
    [ "$target" = fuzz_card ] && extra=("$work/fresh")
    status=0
    "build-fuzz/$target" -max_total_time="$share" -max_len=4096 -timeout=5 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "${extra[@]}" \
        >"$work/log" 2>&1 || status=$?

    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
    slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$work/log" | tail -n 1)
    done_line=$(grep -E '^Done [0-9]+ runs in' "$work/log" | tail -n 1 || true)
    units=$(find "$work/corpus" -type f | wc -l)
    echo "fuzz: $target: ${done_line:-no summary} (executions ${execs:-?}, ${rate:-?}/s, slowest unit" \
        "${slowest:-?} s, corpus ${units} inputs, limit ${share} s)"

    if [ "$status" -ne 0 ]; then
        echo "fuzz: $target FAILED (status $status); the fuzzer's report:" >&2
        grep -E "$target:|ERROR|SUMMARY|runtime error|Test unit written|deadly signal|timeout" "$work/log" | head -n 40 >&2 || true
        failed=1
    fi
done

if [ "$failed" -ne 0 ]; then
    mkdir -p build-fuzz/artifacts
    cp "$work"/artifacts/* build-fuzz/artifacts/ 2>/dev/null || true
    echo "fuzz: inputs kept in build-fuzz/artifacts/; replay with build-fuzz/TARGET FILE" >&2
    exit 1
fi
