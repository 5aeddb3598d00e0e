#!/usr/bin/env bash
# Installs what is missing, builds Molvane and runs its tests.
#   scripts/test.sh        the full chain (the README's and CI's test command):
#     1. the full build (warnings as errors) with all tests, GUI tests under Xvfb;
#     2. AddressSanitizer + UndefinedBehaviorSanitizer on the output, engine and robustness tests;
#     3. ThreadSanitizer on the engine, command-line and robustness tests;
#     4. a short libFuzzer run (clang) on opening, running and seeking a file.
#   scripts/test.sh quick  a release build with the output and engine tests, without the soak.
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

run_suite() { # name, build dir, ctest arguments (one string), cmake options...
    local name=$1 dir=$2 select=$3
    shift 3
    echo "=== $name"
    # A build folder made with another generator cannot be reused.
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -q "CMAKE_GENERATOR:INTERNAL=${generator[1]:-Unix Makefiles}\$" "$dir/CMakeCache.txt"; then
        rm -rf "$dir"
    fi
    cmake -S . -B "$dir" "${generator[@]}" "${launcher[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    # shellcheck disable=SC2086
    (cd "$dir" && ctest -j "$jobs" $select) || status=1
}

if [ "$tier" = quick ]; then
    run_suite "quick: output and engine tests" build/quick "-L ^(output|engine)$" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANE_GUI=OFF
    exit $status
fi

run_suite "full build" build/release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANE_GUI=ON \
    -DMOLVANE_WERROR=ON
run_suite "address and undefined-behaviour sanitizers" build/asan "-L ^(output|engine|robust)$" \
    -DCMAKE_BUILD_TYPE=Debug -DMOLVANE_GUI=OFF -DMOLVANE_SANITIZE=address,undefined
run_suite "thread sanitizer" build/tsan "-L ^(engine|cli|robust)$" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANE_GUI=OFF -DMOLVANE_SANITIZE=thread

echo "=== fuzzing"
bash tests/fuzz/run_fuzz.sh build/fuzz 60 || status=1

exit $status
