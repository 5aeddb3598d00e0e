#!/usr/bin/env bash
# Installs what is missing, builds Molvane and runs its tests.
#   scripts/test.sh        the full chain (the README's and CI's test command):
#     1. the full build (warnings as errors) with all tests, GUI tests under Xvfb;
#     2. AddressSanitizer + UndefinedBehaviorSanitizer (clang) on the output, engine and
#        robustness tests;
#     3. ThreadSanitizer on the engine, command-line and robustness tests;
#     4. a short libFuzzer run of each fuzz target (opening, running and seeking a file; the
#        MXF index table, the MP4/MOV sample tables, the kept index), from the build of 2.
#   scripts/test.sh quick  a release build with the output, engine and command-line tests,
#                          without the soak.
set -euo pipefail
cd "$(dirname "$0")/.."
tier=${1:-full}
case "$tier" in
full | quick) ;;
*)
    echo "usage: scripts/test.sh [quick]" >&2
    exit 2
    ;;
esac
bash scripts/deps.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
status=0

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

run_suite() { # name, build dir, test labels (a regex, or "" for all), cmake options...
    local name=$1 dir=$2 labels=$3 start=$SECONDS
    shift 3
    echo "=== $name"
    # A build folder made with another generator or compiler cannot be reused: start it
    # afresh when the options it was made with change.
    local stamp="$dir/test-sh-options"
    if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$stamp" 2>/dev/null)" != "${generator[*]} $*" ]; then
        rm -rf "$dir"
    fi
    cmake -S . -B "$dir" "${generator[@]}" "${launcher[@]}" "$@" >/dev/null
    echo "${generator[*]} $*" >"$stamp"
    if [ -z "$labels" ]; then
        cmake --build "$dir" -j "$jobs"
        echo "--- $name: built after $((SECONDS - start)) s"
        (cd "$dir" && ctest -j "$jobs") || status=1
    else
        # Only the programs these labels' tests run (tests/CMakeLists.txt: tests_<label>).
        local targets=() label
        for label in ${labels//|/ }; do
            if [ "$label" != layers ]; then targets+=("tests_$label"); fi
        done
        cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
        echo "--- $name: built after $((SECONDS - start)) s"
        (cd "$dir" && ctest -j "$jobs" -L "^($labels)\$") || status=1
    fi
    echo "--- $name: $((SECONDS - start)) s"
}

if [ "$tier" = quick ]; then
    run_suite "quick: base, output, engine and command-line tests" build/quick \
        "base|output|engine|cli|layers" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANE_GUI=OFF
    exit $status
fi

run_suite "full build" build/release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANE_GUI=ON \
    -DMOLVANE_WERROR=ON
# The fuzz target shares the AddressSanitizer build: one clang build of the libraries,
# instrumented for libFuzzer as well, serves both the tests and the fuzz run.
run_suite "address and undefined-behaviour sanitizers" build/asan "base|output|engine|robust" \
    -DCMAKE_BUILD_TYPE=Debug -DMOLVANE_GUI=OFF -DMOLVANE_SANITIZE=address,undefined \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMOLVANE_FUZZ=ON
run_suite "thread sanitizer" build/tsan "base|engine|cli|robust" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANE_GUI=OFF -DMOLVANE_SANITIZE=thread

echo "=== fuzzing"
start=$SECONDS
bash tests/fuzz/run_fuzz.sh build/asan 30 || status=1
echo "--- fuzzing: $((SECONDS - start)) s"

exit $status
