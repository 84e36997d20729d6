#!/bin/sh
# The build switches of CMakeLists.txt, in scratch build directories that
# are configured, and configured again, but never built: what the generated
# build files say is what a build would compile and link.
#
# - With no build type a build is a Release build (optimised), a build type
#   given is kept, and a multi-config generator gets none.
# - TOLVANE_RE2: AUTO finds RE2, OFF drops it in the same directory (the
#   cached result of the earlier look must not win), ON brings it back,
#   TOLVANE_RE2_SHARED links its shared library; ON where RE2 is missing is
#   a configure error that names the packages to install, and AUTO there
#   configures without RE2; a directory configured when the switch was an
#   option (whose ON meant "when found") keeps that meaning.
#
# Usage: switches_test.sh <cmake> <source dir> <work dir>
set -eu

cmake=$1
src=$2
work=$3
failures=0

fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
dir=$work/build

# configure <dir> <cmake arguments>...: configures, its output in $dir.log.
configure() {
	d=$1
	shift
	"$cmake" -S "$src" -B "$d" -G "Unix Makefiles" "$@" >"$d.log" 2>&1 ||
		{ fail "configure $* failed: $(cat "$d.log")"; return 1; }
}

cached() {
	sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
pattern_flags() {
	cat "$1/CMakeFiles/tolvane_pattern.dir/flags.make"
}
# The RE2 library on the link line of tolvane, or "none".
linked_re2() {
	libs=$(grep -o '[^ ]*re2[^ ]*' "$1/CMakeFiles/tolvane.dir/link.txt" | sed 's,.*/,,' |
	    tr '\n' ' ' | sed 's/ $//')
	echo "${libs:-none}"
}

# The build type.
configure "$dir"
[ "$(cached "$dir" CMAKE_BUILD_TYPE)" = Release ] ||
	fail "no build type: CMAKE_BUILD_TYPE is [$(cached "$dir" CMAKE_BUILD_TYPE)]"
pattern_flags "$dir" | grep -q '^CXX_FLAGS = .*-O[23s]' ||
	fail "no build type: the sources are not optimised: $(pattern_flags "$dir" | grep CXX_FLAGS)"
configure "$dir-debug" -DCMAKE_BUILD_TYPE=Debug
configure "$dir-debug"
[ "$(cached "$dir-debug" CMAKE_BUILD_TYPE)" = Debug ] ||
	fail "a Debug build became [$(cached "$dir-debug" CMAKE_BUILD_TYPE)]"
if command -v ninja >/dev/null 2>&1; then
	"$cmake" -S "$src" -B "$dir-multi" -G "Ninja Multi-Config" >"$dir-multi.log" 2>&1 ||
		fail "Ninja Multi-Config: $(cat "$dir-multi.log")"
	[ -z "$(cached "$dir-multi" CMAKE_BUILD_TYPE)" ] ||
		fail "a multi-config generator got CMAKE_BUILD_TYPE [$(cached "$dir-multi" CMAKE_BUILD_TYPE)]"
fi

# RE2, where this machine has it.
if pkg-config --exists re2 2>/dev/null; then
	# Cases: the switches, then whether RE2 decides lines and the library
	# linked ("archive", "shared", "none", or "any" library); each configures the same
	# directory as the case before it.
	while read -r switches decides library; do
		# shellcheck disable=SC2086
		configure "$dir" $switches || continue
		if pattern_flags "$dir" | grep -q -- '-DTOLVANE_HAVE_RE2'; then
			got=yes
		else
			got=no
		fi
		[ "$got" = "$decides" ] || fail "$switches: RE2 decides lines: $got, expected $decides"
		case $(linked_re2 "$dir") in
		libre2.a) got=archive ;;
		libre2.so* | -lre2) got=shared ;;
		none) got=none ;;
		*) got="[$(linked_re2 "$dir")]" ;;
		esac
		case $library/$got in
		any/archive | any/shared) ;;
		"$got/$got") ;;
		*) fail "$switches: RE2 linked: $got, expected $library" ;;
		esac
	done <<'CASES'
-DTOLVANE_RE2=AUTO yes any
-DTOLVANE_RE2=OFF no none
-DTOLVANE_RE2=ON yes any
-DTOLVANE_RE2_SHARED=ON yes shared
-DTOLVANE_RE2=OFF no none
-DTOLVANE_RE2=ON yes shared
CASES
else
	echo "pkg-config finds no re2 here: its found cases are skipped" >&2
fi

# RE2 missing: a pkg-config that finds nothing.
missing=$work/missing
if PKG_CONFIG_LIBDIR=$work/nowhere "$cmake" -S "$src" -B "$missing" -G "Unix Makefiles" \
    -DTOLVANE_RE2=ON >"$missing.log" 2>&1; then
	fail "-DTOLVANE_RE2=ON without RE2 configured"
else
	for package in libre2-dev devel/re2; do
		grep -q "$package" "$missing.log" ||
			fail "-DTOLVANE_RE2=ON without RE2: the error does not name $package: $(cat "$missing.log")"
	done
fi
# A directory configured when the switch was an option whose ON meant
# "when found" (its cache entry as option() wrote it) still configures
# without RE2, as a cross build does, and then follows the new switch.
old=$work/old
mkdir -p "$old"
echo 'set(TOLVANE_RE2 ON CACHE BOOL "Decide search lines with RE2 when it is found")' >"$old.cmake"
if PKG_CONFIG_LIBDIR=$work/nowhere "$cmake" -C "$old.cmake" -S "$src" -B "$old" \
    -G "Unix Makefiles" >"$old.log" 2>&1; then
	[ "$(cached "$old" TOLVANE_RE2)" = AUTO ] ||
		fail "the old switch's ON became [$(cached "$old" TOLVANE_RE2)], not AUTO"
	if PKG_CONFIG_LIBDIR=$work/nowhere "$cmake" -S "$src" -B "$old" -DTOLVANE_RE2=ON \
	    >"$old.log" 2>&1; then
		fail "the old directory with -DTOLVANE_RE2=ON and no RE2 configured"
	fi
else
	fail "a directory of the old switch does not configure without RE2: $(cat "$old.log")"
fi
rm -rf "$missing"
if PKG_CONFIG_LIBDIR=$work/nowhere "$cmake" -S "$src" -B "$missing" -G "Unix Makefiles" \
    >"$missing.log" 2>&1; then
	! pattern_flags "$missing" | grep -q -- '-DTOLVANE_HAVE_RE2' ||
		fail "AUTO without RE2 decides lines with RE2"
	[ "$(linked_re2 "$missing")" = none ] || fail "AUTO without RE2 links $(linked_re2 "$missing")"
else
	fail "AUTO without RE2 does not configure: $(cat "$missing.log")"
fi

if [ "$failures" -ne 0 ]; then
	echo "$failures failures" >&2
	exit 1
fi
rm -rf "$work"
echo "build switches: pass"
