#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build/fuzz, runs each target over its committed corpus in fuzz/corpus/<target>/ as a regression
# test, then fuzzes each for a fixed time and prints executions per second and coverage.
#   scripts/fuzz.sh             corpus, then 20 s per target (under 3 minutes in all)
#   scripts/fuzz.sh SECONDS     corpus, then SECONDS per target; the longer run: scripts/fuzz.sh 3600
#   scripts/fuzz.sh 0           corpus only
#   scripts/fuzz.sh coverage    line coverage of the parsers over the corpus and what the runs added
#   HARBOLINK_FUZZ_TARGETS="configfilter output" scripts/fuzz.sh ...   only these targets
# New inputs go to build/fuzz/fuzz-work/<target>/, never into the committed corpus. A failing input is
# kept as build/fuzz/findings/<target>-crash-*; once its fault is fixed, add it to the corpus.
# A target's dictionary is fuzz/<target>.dict, its own libFuzzer flags fuzz/<target>.options.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-20}
targets=(${HARBOLINK_FUZZ_TARGETS:-configfilter management output ping password replies traffic})
scripts/deps.sh test

dir=build/fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

if [ "$seconds" = coverage ]; then
    # The functions each target is about, in the file that holds them.
    declare -A parsers=(
        [configfilter]="src/tunnel/ConfigFilter.cpp:filterConfiguration|renderConfiguration|Reader::|splitWords"
        [management]="src/tunnel/OpenVpnMessages.cpp:parseManagementLine|LineAccumulator::feed|stateName|byteCount"
        [output]="src/tunnel/OpenVpnMessages.cpp:parseOutputLine|LineAccumulator::(feed|takeRest)"
        [ping]="src/platform/PingCommand.cpp:parse(Linux|Windows)PingOutput"
        [password]="src/app/StoredPassword.cpp:scramble|storedPassword|passwordFromStored"
        [replies]="src/api/ServiceReplyParsing.cpp:parse(Startup|Login|ServerList)Reply|topLevelObject"
        [traffic]="src/ui/TrafficHistory.cpp:TrafficHistory::|trafficPoints|floorDiv|megabits"
    )
    coverage="build/fuzz-coverage"
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$coverage" -DCMAKE_BUILD_TYPE=Debug -DHARBOLINK_FUZZ=ON \
        -DHARBOLINK_FUZZ_COVERAGE=ON "${launcher[@]}" >/dev/null
    cmake --build "$coverage" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
    for target in "${targets[@]}"; do
        file=${parsers[$target]%%:*}
        functions=${parsers[$target]#*:}
        mkdir -p "$dir/fuzz-work/$target"
        LLVM_PROFILE_FILE="$coverage/$target.profraw" "$coverage/fuzz/fuzz_$target" -runs=0 \
            "fuzz/corpus/$target" "$dir/fuzz-work/$target" >/dev/null 2>&1
        llvm-profdata-14 merge -sparse "$coverage/$target.profraw" -o "$coverage/$target.profdata"
        echo "== $target: line coverage in $file"
        llvm-cov-14 report "$coverage/fuzz/fuzz_$target" -instr-profile="$coverage/$target.profdata" -show-functions \
            -Xdemangler=c++filt "$file" | grep -E "$functions" | grep -vE '^(Filename|TOTAL|-)' \
            | awk '{ printf "  %-60s lines %s\n", substr($1, 1, 60), $(NF-3) }'
        llvm-cov-14 report "$coverage/fuzz/fuzz_$target" -instr-profile="$coverage/$target.profdata" "$file" \
            | awk '/^TOTAL/ { printf "  whole file: lines %s, branches %s\n", $10, $13 }'
    done
    exit 0
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DHARBOLINK_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

mkdir -p "$dir/findings"
summary=()
for target in "${targets[@]}"; do
    program="$dir/fuzz/fuzz_$target"
    corpus="fuzz/corpus/$target"
    flags=()
    [ -f "fuzz/$target.dict" ] && flags=(-dict="fuzz/$target.dict")
    # Flags of the target's own, one or more a line, after comment lines starting with "#".
    [ -f "fuzz/$target.options" ] && flags+=($(grep -v '^#' "fuzz/$target.options"))

    echo "== $target: corpus"
    log="$dir/findings/$target-corpus.log"
    if ! "$program" -runs=0 "${flags[@]}" -artifact_prefix="$dir/findings/$target-" "$corpus" >"$log" 2>&1; then
        grep -E 'invariant broken|ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -n 20 "$log" >&2
        echo "fuzz_$target fails on its committed corpus (log: $log)" >&2
        exit 1
    fi
    grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1

    if [ "$seconds" -gt 0 ]; then
        echo "== $target: fuzzing for $seconds s"
        work="$dir/fuzz-work/$target"
        mkdir -p "$work"
        log="$dir/findings/$target.log"
        if ! "$program" "${flags[@]}" -max_total_time="$seconds" -print_final_stats=1 \
             -artifact_prefix="$dir/findings/$target-" "$work" "$corpus" >"$log" 2>&1; then
            grep -E 'invariant broken|ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -n 20 "$log" >&2
            echo "fuzz_$target found a failing input (log: $log)" >&2
            exit 1
        fi
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        coverage=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
        summary+=("$(printf '%-13s %8s exec/s   %s' "$target" "$rate" "$coverage")")
    fi
done

if [ ${#summary[@]} -gt 0 ]; then
    echo "== fuzzing: executions per second and coverage (edges, features)"
    printf '%s\n' "${summary[@]}"
fi
