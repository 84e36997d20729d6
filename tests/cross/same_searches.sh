#!/bin/sh
# Searches the real 2023 ports store with two builds of tolvane, a reference
# (the build machine's own) and one for another machine type run through an
# emulator, and fails unless both print the same bytes, on standard output
# and on standard error, and end with the same status.
#
# Usage: same_searches.sh DATA WORK REF_TOLVANE REF_BASE TOLVANE BASE MACHINE
#     [EMULATOR ...]
# DATA holds index.xz and plist.xz; they are unpacked once into WORK/store,
# whose two files are hard-linked into a store directory of each build's
# store base, under the name a search there looks for (<release
# digits>-<machine>), while the searches run (tolvane refuses a store
# directory that is a symbolic link).
set -eu
. "$(dirname "$0")/../testlib/real_store.sh"

[ $# -ge 7 ] || { echo "usage: $0 DATA WORK REF_TOLVANE REF_BASE TOLVANE BASE MACHINE [EMULATOR ...]" >&2; exit 64; }
data=$1 work=$2 ref=$3 ref_base=$4 tolvane=$5 base=$6 machine=$7
shift 7

unpack_real_store "$data" "$work"

store_release
ref_dir=$ref_base/$release-$(uname -m)
dir=$base/$release-$machine
# A directory this script made carries its mark; any other store there is
# left alone.
for l in "$ref_dir" "$dir"; do
	if [ -e "$l" ] && [ ! -f "$l/.same-searches" ]; then
		echo "$l: a store is already there; not replacing it" >&2
		exit 1
	fi
done
mkdir -p "$ref_base" "$base" "$work/bin" "$work/out"
trap 'rm -rf "$ref_dir" "$dir"' EXIT INT TERM
for l in "$ref_dir" "$dir"; do
	rm -rf "$l"
	mkdir "$l"
	: >"$l/.same-searches"
	ln "$store/index" "$store/plist" "$l/" 2>/dev/null ||
	    cp "$store/index" "$store/plist" "$l/"
done
# Every invocation asks a BSD make for the ports directory.
ln -sfn /usr/bin/bmake "$work/bin/make"
PATH=$work/bin:$PATH
export PATH
unset TOLVANE_OUTFIELDS TOLVANE_JOBS

failed=0 n=0
# One search a line: its arguments, split at blanks.
while read -r args; do
	[ -n "$args" ] || continue
	n=$((n + 1))
	out=$work/out/$n
	set -f # the arguments are patterns, never file names
	status=0
	"$ref" $args </dev/null >"$out.ref.out" 2>"$out.ref.err" || status=$?
	echo "$status" >"$out.ref.status"
	status=0
	"$@" "$tolvane" $args </dev/null >"$out.out" 2>"$out.err" || status=$?
	echo "$status" >"$out.status"
	set +f
	same=1
	for part in out err status; do
		if ! cmp -s "$out.ref.$part" "$out.$part"; then
			echo "tolvane $args: $part differs ($out.ref.$part, $out.$part)" >&2
			same=0 failed=1
		fi
	done
	[ "$same" -eq 0 ] || echo "tolvane $args: $(wc -c <"$out.out") bytes, status $(cat "$out.status"), the same"
done <<'SEARCHES'
-f libssl
-f \.desktop$
-I -f readme
-b ls
-b libc\.so\.6
-f [0-9]{4}$
-n ^py -f \.py$
-L security/openssl
-n perl
-k python
-D gettext
-m ports@FreeBSD.org -o name,path
-c ^(lang|devel)$ -S -i Python -o name,cat,www
-f \.so$ -o rawfiles -X
-n nonesuch
-f (
-o bogus -n perl
SEARCHES
[ "$failed" -eq 0 ] || exit 1
echo "$n searches of the real store: the same bytes from both builds"
