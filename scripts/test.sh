#!/bin/sh
# Builds tolvane's test configuration (sanitizers on, store and data
# directory inside the build tree) and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."

sh scripts/deps.sh
build=build/test
jobs=$(nproc 2>/dev/null || echo 2)

set -x
cmake -S . -B "$build" -DTOLVANE_TESTING=ON -DTOLVANE_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
