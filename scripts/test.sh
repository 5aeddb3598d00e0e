#!/usr/bin/env bash
# Installs what is missing, builds Molvane and runs every test:
#   1. the full build (warnings on) with all tests, GUI tests under Xvfb;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer on the output, engine and robustness tests;
#   3. ThreadSanitizer on the engine, command-line and robustness tests;
#   4. a short libFuzzer run (clang) on opening, running and seeking a file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
status=0

run_suite() { # name, build dir, label regex, cmake options...
    local name=$1 dir=$2 labels=$3
    shift 3
    echo "=== $name"
    cmake -S . -B "$dir" -DMOLVANE_BENCH=OFF "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    if [ -n "$labels" ]; then
        (cd "$dir" && ctest -j "$jobs" -L "$labels") || status=1
    else
        (cd "$dir" && ctest -j "$jobs") || status=1
    fi
}

run_suite "full build" build/release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite "address and undefined-behaviour sanitizers" build/asan "^(output|engine|robust)$" \
    -DCMAKE_BUILD_TYPE=Debug -DMOLVANE_GUI=OFF -DMOLVANE_SANITIZE=address,undefined
if [ -d engine ] && [ -f engine/CMakeLists.txt ]; then
    run_suite "thread sanitizer" build/tsan "^(engine|cli|robust)$" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANE_GUI=OFF -DMOLVANE_SANITIZE=thread
fi

echo "=== fuzzing"
bash tests/fuzz/run_fuzz.sh build/fuzz 60 || status=1

exit $status
