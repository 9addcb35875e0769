#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, coverage, address and undefined-
# behaviour sanitizers) in build-fuzz and runs each in turn, the SECONDS
# given (default 60) split evenly between them, on a copy of its seed
# corpus (fuzz/corpus-<target>/) in a temporary directory, so the repository
# is not changed. The targets are every fuzz_* executable fuzz/CMakeLists.txt
# defines (it writes their list into build-fuzz/fuzz-targets.txt), so a new
# one is run without a change here. Prints executions and time per target;
# exits non-zero when a target could not be built or run, found a crash, a
# sanitizer report or a broken invariant (the input is then kept in
# build-fuzz/artifacts/), or when a seed made afresh from the simulated bench
# no longer replays to its result. Installs clang when it is missing
# (scripts/deps.sh); without clang++ it fails.
#
#   scripts/fuzz.sh [SECONDS [TARGET...]]   (default: every target)
#
# Reproduce a finding: build-fuzz/<target> build-fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
export ZEMBREL_DEVICE=sim  # nothing here may reach a real serial port

. scripts/deps.sh
intlzr_install_deps cmake ninja-build clang libclang-rt-dev
if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: FAILED: clang++ not found after installing clang; the fuzzers cannot be built" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if ! cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "fuzz: FAILED to configure the fuzzers" >&2
    exit 1
fi
ALL=$(cat build-fuzz/fuzz-targets.txt)
if [ -z "$ALL" ]; then
    echo "fuzz: FAILED: fuzz/CMakeLists.txt defines no fuzz_* target" >&2
    exit 1
fi
TARGETS="$ALL"
if [ "$#" -gt 0 ]; then
    TARGETS="$*"
    for target in $TARGETS; do
        case " $(echo $ALL) " in
            *" $target "*) ;;
            *) echo "fuzz: no target $target; the targets are: $(echo $ALL)" >&2; exit 2 ;;
        esac
    done
fi
# shellcheck disable=SC2086
if ! cmake --build build-fuzz --target $TARGETS make_seeds >>"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "fuzz: FAILED to build the fuzzers" >&2
    exit 1
fi

count=$(echo $TARGETS | wc -w)
# Each run takes about a second past its limit (loading its corpus): that
# second is taken from its share, so the whole stays near SECONDS.
share=$(( seconds / count ))
if [ "$share" -gt 2 ]; then share=$(( share - 1 )); fi
if [ "$share" -lt 1 ]; then share=1; fi

failed=0
echo "fuzz: $count targets, ${share} s each: $(echo $TARGETS)"
for target in $TARGETS; do
    dir="$work/$target"
    mkdir -p "$dir/corpus" "$dir/fresh" "$dir/artifacts"
    if [ -d "fuzz/corpus-$target" ] && [ -n "$(ls -A "fuzz/corpus-$target")" ]; then
        cp "fuzz/corpus-$target"/* "$dir/corpus/"
    else
        echo "fuzz: $target FAILED: no seed corpus fuzz/corpus-$target/ (every target starts from its seeds)" >&2
        failed=1
        continue
    fi
    if [ "$target" = fuzz_card ]; then
        # Seeds made afresh from the simulated bench as it is now, read
        # beside the committed ones.
        if ! build-fuzz/make_seeds "$dir/fresh" >"$dir/seeds.log" 2>&1; then
            cat "$dir/seeds.log" >&2
            echo "fuzz: $target FAILED: a seed made from the simulated bench no longer replays to its result through the fuzz line (the bench or fuzz/fuzz_line.h changed: mend the one that is wrong)" >&2
            failed=1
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
