#!/usr/bin/env bash
# Checks the formatting and compiles the Windows code with MinGW-w64 (syntax only), then builds
# harbolink with its tests and runs them in a normal build, builds the Debian package and tries it
# out on this machine (scripts/package-test.sh, as root), runs the tests in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs the tests of the code that works on several threads in a
# ThreadSanitizer build, and last fuzzes the parsers that read what others send (each target over
# its corpus, then 20 s each; see scripts/fuzz.sh). Installs what it needs first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/deps.sh test

jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DHARBOLINK_BUILD_TESTS=ON "${launcher[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    # A test that fails is run once more and reported with both runs: the real-process tests share a
    # small machine with each other, and one of them (tst_clientbinary's second start) has failed once
    # in a loaded parallel run without a cause found yet. A failure that repeats still fails the run.
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --repeat until-pass:2)
}

# Builds only the test executables carrying the label (test and target names are the same).
run_labelled() {
    local dir=$1 label=$2; shift 2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DHARBOLINK_BUILD_TESTS=ON "${launcher[@]}" "$@" >/dev/null
    local targets
    mapfile -t targets < <(cd "$dir" && ctest -N -L "$label" | sed -n 's/^ *Test *#[0-9]*: //p')
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
    (cd "$dir" && ctest --output-on-failure -j "$jobs" --repeat until-pass:2 -L "$label")
}

echo "== formatting"
scripts/check-format.sh
echo "== Windows code, syntax only (MinGW-w64, 64 and 32 bits)"
scripts/check-windows-syntax.sh
echo "== normal build"
run_suite build/test
echo "== The Debian package: built, installed, used by a throwaway user through a real tunnel, purged"
package_status=0
scripts/package-test.sh build/test build/package || package_status=$?
case $package_status in
    0) ;;
    77) echo "== The Debian package: SKIPPED (the reason is above)" ;;
    *) exit "$package_status" ;;
esac
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
run_suite build/asan -DHARBOLINK_SANITIZE=ON
echo "== ThreadSanitizer build (latency probe, keyring)"
run_labelled build/tsan '^(ping|keyring)$' -DHARBOLINK_TSAN=ON
echo "== Fuzzing: each target over its corpus, then a short run"
scripts/fuzz.sh 20
