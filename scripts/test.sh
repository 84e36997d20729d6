#!/bin/sh
# Builds tolvane's test configuration (sanitizers on, store and data
# directory inside the build tree) and runs the whole test suite; then
# fuzzes every libFuzzer target for a bounded time in a clang build
# (build/fuzz), and runs the valgrind test in a build without sanitizers
# (build/plain). Each build keeps its store inside its own tree. Then the
# cross builds: FreeBSD 13.2 amd64 (build/freebsd, every program built with
# warnings as errors, nothing run) and aarch64 Linux (build/aarch64, its tests
# run under qemu-user, its searches of the real 2023 store compared with the
# plain build's).
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)

sh scripts/deps.sh clang libclang-rt-14-dev valgrind strace zsh bash-completion fish \
    lld-14 llvm-14 googletest g++-aarch64-linux-gnu qemu-user python3
jobs=$(nproc 2>/dev/null || echo 2)
# Seconds each fuzz target runs; the fuzzers run side by side.
fuzz_seconds=${TOLVANE_FUZZ_SECONDS:-20}
freebsd_kit=$top/../shared/toolchains/freebsd-13.2-amd64

# Prints how long the part just ended took.
mark=$(date +%s)
took() {
	now=$(date +%s)
	echo "== $1: $((now - mark)) s" >&2
	mark=$now
}

# Builds GoogleTest from Debian's sources with a cross toolchain file and
# installs it in build/<name>-gtest/prefix. Usage: cross_gtest name
# toolchain [cmake-argument ...]
cross_gtest() {
	name=$1 toolchain=$2
	shift 2
	cmake -S /usr/src/googletest -B "build/$name-gtest" \
	    -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@" \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_STANDARD=20 \
	    -DBUILD_GMOCK=OFF \
	    -DCMAKE_INSTALL_PREFIX="$top/build/$name-gtest/prefix" >/dev/null
	cmake --build "build/$name-gtest" -j "$jobs" >/dev/null
	cmake --install "build/$name-gtest" >/dev/null
}

set -x
cmake -S . -B build/test -DTOLVANE_TESTING=ON -DTOLVANE_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure
took "test build and suite"

cmake -S . -B build/fuzz -DTOLVANE_TESTING=ON -DTOLVANE_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ_SECONDS="$fuzz_seconds" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_targets
ctest --test-dir build/fuzz -j "$jobs" -L fuzz --output-on-failure
took "fuzz build and fuzzing"

cmake -S . -B build/plain -DTOLVANE_TESTING=ON -DTOLVANE_SANITIZE=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j "$jobs" --target e2e_test
ctest --test-dir build/plain -R '^Valgrind\.' --output-on-failure
took "plain build and valgrind"

# FreeBSD: the sysroot unpacked into the build tree; tolvane and every test
# and fuzz program must compile and link (they cannot run here).
if [ ! -f build/freebsd-sysroot/.unpacked ]; then
	rm -rf build/freebsd-sysroot
	mkdir -p build/freebsd-sysroot
	tar -xJf "$freebsd_kit/sysroot.tar.xz" -C build/freebsd-sysroot
	: >build/freebsd-sysroot/.unpacked
fi
freebsd_sysroot=-DFREEBSD_SYSROOT=$top/build/freebsd-sysroot/sysroot
cross_gtest freebsd "$freebsd_kit/toolchain.cmake" "$freebsd_sysroot"
cmake -S . -B build/freebsd -DCMAKE_TOOLCHAIN_FILE="$freebsd_kit/toolchain.cmake" \
    "$freebsd_sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVANE_TESTING=ON -DTOLVANE_SANITIZE=OFF -DTOLVANE_WERROR=ON \
    -DCMAKE_FIND_ROOT_PATH="$top/build/freebsd-gtest/prefix" \
    -DGTest_DIR="$top/build/freebsd-gtest/prefix/lib/cmake/GTest" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
cmake --build build/freebsd -j "$jobs"
took "FreeBSD cross build"

# aarch64 Linux, run under qemu-user; without the sanitizers, whose leak
# checker cannot run under qemu-user.
aarch64_kit=$top/cmake/aarch64-linux-gnu.cmake
cross_gtest aarch64 "$aarch64_kit"
cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE="$aarch64_kit" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVANE_TESTING=ON -DTOLVANE_SANITIZE=OFF -DTOLVANE_WERROR=ON \
    -DCMAKE_FIND_ROOT_PATH="$top/build/aarch64-gtest/prefix" \
    -DGTest_DIR="$top/build/aarch64-gtest/prefix/lib/cmake/GTest" \
    -DTOLVANE_REFERENCE_TOLVANE="$top/build/plain/tolvane" \
    -DTOLVANE_REFERENCE_STORE_BASE="$top/build/plain/var/db/tolvane" >/dev/null
QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
export QEMU_LD_PREFIX
cmake --build build/aarch64 -j "$jobs"
took "aarch64 cross build"

# Not run under qemu-user: valgrind (a program of this machine), and a
# make that cannot be started (qemu-user starts the child before it looks
# for the program, so the spawn cannot report the failure): every make is
# spawned, the ports-directory query's too.
skip='^Valgrind\.|CannotBeRunEndsWith69$|^MakeStart\.TryReapOfAProgramThatCannotBeRun$|^Spine\.NoMakeOnThePathGives69$'
skip="$skip|^RunMakeDeath\.MissingProgramEndsWith69$|^Spine\.AMakeThatCannotBeExecutedIsNoMissingMake$"
set +x
if binfmt=$(sh scripts/binfmt-aarch64.sh); then
	labels='unit|e2e|cross'
	if [ "$binfmt" = argv0 ]; then
		echo "aarch64: skipped Spine.GetoptComplainsBeforeTheUsageText:" \
		    "the registered qemu-aarch64 does not keep argv[0]" >&2
		skip="$skip|^Spine\.GetoptComplainsBeforeTheUsageText$"
	fi
else
	echo "aarch64: skipped the end-to-end tests: the kernel cannot run" \
	    "aarch64 programs through qemu-aarch64 here (see above)" >&2
	labels='unit|cross'
fi
set -x
ctest --test-dir build/aarch64 -j "$jobs" -L "$labels" -E "$skip" \
    --output-on-failure
took "aarch64 tests under qemu"
