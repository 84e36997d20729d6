#!/bin/sh
# Builds tolvane's test configuration (sanitizers on, store and data
# directory inside the build tree) and runs the whole test suite; then
# fuzzes every libFuzzer target for a bounded time in a clang build
# (build/fuzz), and runs the valgrind test in a build without sanitizers
# (build/plain). Each build keeps its store inside its own tree.
set -eu
cd "$(dirname "$0")/.."

sh scripts/deps.sh clang libclang-rt-14-dev valgrind strace zsh bash-completion fish
jobs=$(nproc 2>/dev/null || echo 2)
# Seconds each fuzz target runs; the fuzzers run side by side.
fuzz_seconds=${TOLVANE_FUZZ_SECONDS:-20}

set -x
cmake -S . -B build/test -DTOLVANE_TESTING=ON -DTOLVANE_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure

cmake -S . -B build/fuzz -DTOLVANE_TESTING=ON -DTOLVANE_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ_SECONDS="$fuzz_seconds" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_targets
ctest --test-dir build/fuzz -j "$jobs" -L fuzz --output-on-failure

cmake -S . -B build/plain -DTOLVANE_TESTING=ON -DTOLVANE_SANITIZE=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j "$jobs" --target e2e_test
ctest --test-dir build/plain -R '^Valgrind\.' --output-on-failure
