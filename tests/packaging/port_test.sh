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
cp -R "$src"/packaging/freebsd/. "$port/"

# The Makefile's variables in the order of the Porter's Handbook: the
# PORTNAME block, MAINTAINER block, LICENSE block, dependencies, USES and
# USE_*, the framework's variables, the options and their helpers (each
# option's in that order too), then the targets.
awk '
	function rank(name) {
		if (name == "PORTNAME") return 1
		if (name ~ /^(PORTVERSION|DISTVERSIONPREFIX|DISTVERSION|DISTVERSIONSUFFIX|PORTREVISION|PORTEPOCH)$/) return 2
		if (name == "CATEGORIES") return 3
		if (name ~ /^(MASTER_SITES|MASTER_SITE_SUBDIR|PKGNAMEPREFIX|PKGNAMESUFFIX|DISTNAME|EXTRACT_SUFX|DISTFILES|DIST_SUBDIR|EXTRACT_ONLY)$/) return 4
		if (name == "MAINTAINER") return 5
		if (name == "COMMENT") return 6
		if (name == "WWW") return 7
		if (name ~ /^LICENSE/) return 8
		if (name ~ /^(FETCH|EXTRACT|PATCH|BUILD|LIB|RUN|TEST)_DEPENDS$/) return 9
		if (name == "USES") return 10
		if (name ~ /^(USE_|GH_)/) return 11
		if (name ~ /^OPTIONS_DEFINE/) return 13
		if (name ~ /^OPTIONS_DEFAULT/) return 14
		if (name ~ /^OPTIONS_/) return 15
		if (name ~ /_DESC$/) return 16
		if (name in options) return 0
		return 12
	}
	/^OPTIONS_DEFINE/ { for (i = 2; i <= NF; i++) options[$i] }
	/^[A-Z][A-Z0-9_]*[+?:!]?=/ {
		name = $0
		sub(/[+?:!]?=.*/, "", name)
		split(name, part, "_")
		# The helpers of an option follow the order of the variables they
		# stand for (RE2_LIB_DEPENDS before RE2_USES before RE2_CMAKE_*).
		if (part[1] in options && name !~ /_DESC$/) {
			helper = substr(name, length(part[1]) + 2)
			r = 17 + rank(helper == "USE" ? "USE_" : helper) / 100
		} else
			r = rank(name)
		if (r < last) { print "line " NR ": " name " after " lastname; bad = 1 }
		if (targets) { print "line " NR ": " name " after the targets"; bad = 1 }
		last = r; lastname = name
	}
	/^[a-z][a-z-]*:/ { targets = 1 }
	END { exit bad }' "$port/Makefile" || fail "the Makefile is not in the Handbook's order"

# RE2 is an option, on by default: its library a dependency, the build
# asked to require it and to link its shared library; without it, none.
options=$(make -C "$port" -V OPTIONS_DEFINE -V OPTIONS_DEFAULT -V PORT_OPTIONS |
    sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | tr '\n' '|')
[ "$options" = "RE2|RE2|RE2|" ] || fail "OPTIONS_DEFINE, OPTIONS_DEFAULT, PORT_OPTIONS: $options"
[ -n "$(make -C "$port" -V RE2_DESC)" ] || fail "no RE2_DESC"
for without in "" RE2; do
	deps=$(make -C "$port" WITHOUT="$without" -V LIB_DEPENDS)
	args=$(make -C "$port" WITHOUT="$without" -V CMAKE_ARGS)
	if [ -z "$without" ]; then
		[ "$deps" = libre2.so:devel/re2 ] || fail "with RE2: LIB_DEPENDS is [$deps]"
		case $args in
		*-DTOLVANE_RE2:BOOL=true*-DTOLVANE_RE2_SHARED:BOOL=ON* | \
		*-DTOLVANE_RE2_SHARED:BOOL=ON*-DTOLVANE_RE2:BOOL=true*) ;;
		*) fail "with RE2: CMAKE_ARGS [$args]" ;;
		esac
	else
		[ -z "$deps" ] || fail "without RE2: LIB_DEPENDS is [$deps]"
		case $args in
		*-DTOLVANE_RE2:BOOL=false*) ;;
		*) fail "without RE2: CMAKE_ARGS [$args]" ;;
		esac
		case $args in
		*TOLVANE_RE2_SHARED*) fail "without RE2: CMAKE_ARGS [$args]" ;;
		esac
	fi
done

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
# RE2 linked as the shared library that LIB_DEPENDS names.
readelf -d "$work/build/tolvane" | grep -q 'NEEDED.*\[libre2\.so' ||
	fail "tolvane does not link libre2.so: $(readelf -d "$work/build/tolvane" | grep NEEDED)"
stage=$work/stage
DESTDIR=$stage cmake --install "$work/build" >/dev/null
# The framework's steps after the port's install: compress the manual
# pages, install the license files (LICENSE_FILE lies in the source, which
# WRKSRC names as an extracted distfile would), and the port's own
# post-install (its periodic script, which apply-slist fills in).  INSTALL
# and BINMODE come from FreeBSD's sys.mk, which the sample's stand-in
# leaves out.
make -C "$port" WRKDIR="$work/wrk" WRKSRC="$src" STAGEDIR="$stage" \
    INSTALL=install BINMODE=0555 apply-slist post-install compress-man ask-license install-license >/dev/null
# The weekly periodic script, with the prefix filled in.
weekly=$stage$(make -C "$port" -V PREFIX)/etc/periodic/weekly/410.tolvane
[ -x "$weekly" ] || fail "no executable periodic script at $weekly"
! grep -q '%%' "$weekly" || fail "the periodic script keeps placeholders: $(grep '%%' "$weekly")"
grep -q "^	elif out=\$($(make -C "$port" -V PREFIX)/bin/tolvane -u" "$weekly" ||
	fail "the periodic script does not run the installed tolvane"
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
		if (text["install"] !~ /weekly_tolvane_enable="YES"/ || text["install"] !~ /periodic\.conf/) {
			print "the install message lacks the weekly periodic update"; exit 1 }
	}' "$port/pkg-message" || fail "pkg-message is not in the expected form"
echo "port: $(field 1), $(wc -l <"$work/plist") files"
