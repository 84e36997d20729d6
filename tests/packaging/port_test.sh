#!/bin/sh
# The FreeBSD port of tolvane (packaging/freebsd) under the real ports
# framework of a 2023 tree: "make describe" gives the port's INDEX line,
# and the packing list that the framework's generate-plist writes names
# exactly the files that "cmake --install" stages with the port's CMake
# settings, after the framework's own staging steps (compressed manual
# pages, license files).  Nothing is fetched, and the port is not built by
# the framework.  The manual is staged where CMake puts it by default,
# share/man, as the ports tree does since 2024, and the pkg-message is in
# the tree's UCL form.
#
# Usage: port_test.sh <source dir> <work dir> <real ports sample dir> <version>
set -eu

src=$1
work=$2
sample=$3
version=$4

if [ ! -f "$sample/tree.tar.xz" ]; then
	echo "no real ports sample in $sample" >&2
	exit 77
fi

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

# The sample's framework, unpacked into the build tree with a make that
# runs Debian's bmake as FreeBSD's make would (the sample's README).
sh "$src/tests/realports/unpack-sample.sh" "$sample" "$work"
mkdir -p "$work/wrk"
work=$(cd "$work" && pwd)
PATH=$work/bin:$PATH
export PATH

port=$work/tree/ports-mgmt/tolvane
mkdir -p "$port"
cp "$src"/packaging/freebsd/* "$port/"

# describe: one INDEX line of 13 fields for this version and category.
line=$(make -C "$port" describe)
fields=$(printf '%s\n' "$line" | awk -F'|' '{ print NF }')
[ "$fields" = 13 ] || fail "describe gave $fields fields: $line"
field() {
	printf '%s\n' "$line" | cut -d'|' -f "$1"
}
[ "$(field 1)" = "tolvane-$version" ] ||
	fail "package name $(field 1), the project is at $version"
[ "$(field 2)" = "$port" ] || fail "path $(field 2)"
[ "$(field 3)" = /usr/local ] || fail "prefix $(field 3)"
[ -n "$(field 4)" ] || fail "empty comment"
[ -s "$(field 5)" ] || fail "no pkg-descr at $(field 5)"
[ "$(field 7)" = ports-mgmt ] || fail "categories $(field 7)"
case $(field 13) in
https://*) ;;
*) fail "web site $(field 13)" ;;
esac

# The framework's packing list.
progress=$(make -C "$port" WRKDIR="$work/wrk" generate-plist)
[ -s "$work/wrk/.PLIST.mktmp" ] || fail "generate-plist wrote no list: $progress"

# Stage with the port's CMake settings: those that decide what is installed
# where (the store base, the data directory, the prefix, the install
# directories, the build type); the compiler and flags are the framework's
# FreeBSD ones and do not change the files.
settings=$(make -C "$port" -V CMAKE_ARGS)
eval "set -- $settings"
for setting do
	shift
	case $setting in
	-DTOLVANE_* | -DCMAKE_INSTALL_* | -DCMAKE_BUILD_TYPE*) set -- "$@" "$setting" ;;
	esac
done
case " $* " in
*" -DCMAKE_INSTALL_MANDIR"[:=]*) fail "the port moves the manual: $settings" ;;
esac
for name in TOLVANE_STORE_BASE TOLVANE_DATADIR CMAKE_INSTALL_PREFIX; do
	case " $* " in
	*" -D$name"[:=]*) ;;
	*) fail "the port does not set $name: $settings" ;;
	esac
done
cmake -S "$src" -B "$work/build" "$@" >/dev/null
# The store where FreeBSD keeps databases, the data directory under the
# port's own DATADIR.
grep -qx 'TOLVANE_STORE_BASE:PATH=/var/db/tolvane' "$work/build/CMakeCache.txt" ||
	fail "the store base is not /var/db/tolvane"
grep -qx "TOLVANE_DATADIR:PATH=$(make -C "$port" -V DATADIR)" "$work/build/CMakeCache.txt" ||
	fail "the data directory is not the port's DATADIR"
cmake --build "$work/build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
stage=$work/stage
DESTDIR=$stage cmake --install "$work/build" >/dev/null
# The framework's steps after the port's install: compress the manual
# pages, install the license files (LICENSE_FILE lies in the source, which
# WRKSRC names as an extracted distfile would).  INSTALL comes from FreeBSD's
# sys.mk, which the sample's stand-in leaves out.
make -C "$port" WRKDIR="$work/wrk" WRKSRC="$src" STAGEDIR="$stage" \
    INSTALL=install compress-man ask-license install-license >/dev/null
grep -q 'BSD 2-Clause' "$stage$(make -C "$port" -V PREFIX)/share/licenses/tolvane-$version/BSD2CLAUSE" ||
	fail "the license installed is not the project's LICENSE"

prefix=$(make -C "$port" -V PREFIX)
awk -v prefix="$prefix" '
	/^@/ { next }
	/^\// { print; next }
	{ print prefix "/" $0 }' "$work/wrk/.PLIST.mktmp" | sort >"$work/plist"
(cd "$stage" && find . ! -type d) | sed 's/^\.//' | sort >"$work/staged"
if ! diff -u "$work/plist" "$work/staged"; then
	fail "the packing list (-) and the staged files (+) differ"
fi
[ -z "$(uniq -d "$work/plist")" ] || fail "entries listed twice"
grep -qx "$prefix/share/man/man1/tolvane.1.gz" "$work/staged" ||
	fail "the manual is not staged as share/man/man1/tolvane.1.gz"

# The pkg-message: the one the framework installs, a UCL array of objects
# each with a type and a heredoc message, as the tree's pkg-messages are
# written; the install message tells to run the first update as root and
# that the store stays after pkg delete.
[ "$(make -C "$port" -V PKGMESSAGE)" = "$port/pkg-message" ] ||
	fail "the framework does not take pkg-message"
awk '
	function bad(why) { print "pkg-message line " NR ": " why; exit 1 }
	inmsg { if ($0 == "EOM") inmsg = 0; else text[type] = text[type] $0 "\n"; next }
	/^[ \t]*$/ { next }
	state == "" { if ($0 != "[") bad("no opening ["); state = "array"; next }
	state == "array" && /^\{ type: (install|remove|upgrade)$/ {
		type = $3; types[type]; state = "object"; next }
	state == "array" && $0 == "]" { state = "end"; next }
	state == "object" && /^  message: <<EOM$/ { inmsg = 1; state = "body"; next }
	state == "body" && $0 == "}" { state = "array"; next }
	{ bad("unexpected: " $0) }
	END {
		if (state != "end" || inmsg) { print "pkg-message does not end"; exit 1 }
		if (!("install" in types)) { print "no install message"; exit 1 }
		if (text["install"] !~ /tolvane -u/ || text["install"] !~ /as root/ ||
		    text["install"] !~ /\/var\/db\/tolvane/ || text["install"] !~ /deleted/) {
			print "the install message lacks the first update or the store"; exit 1 }
	}' "$port/pkg-message" || fail "pkg-message is not in the expected form"
echo "port: $(field 1), $(wc -l <"$work/plist") files"
