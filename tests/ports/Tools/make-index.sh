#!/bin/sh
#
# make-index.sh: builds the INDEX of the stand-in ports tree from its ports.
#
# usage: make-index.sh <portsdir> [<output>]
#
# Every port (every <category>/<port>/Makefile) is asked for its INDEX line
# with "make describe", once per flavor for a flavored port, so the INDEX
# always matches the ports.  Paths are the real absolute paths of the tree,
# as make -C gives them, not /usr/ports: tolvane runs make -C on them.
#
# describe names the direct dependencies by package name; here each of the
# five dependency fields gets, besides, the run dependencies of its packages,
# recursively, as the ports tree's own INDEX has them.  Dependency fields are
# sorted and blank-separated; the lines are sorted by path, the flavors of a
# port in the order of its FLAVORS.
#
# The output defaults to <portsdir>/<INDEXFILE> (INDEX-14); it is written
# to a temporary file beside it and renamed into place when complete.
#
# make is bmake when there is one (Debian), else make (FreeBSD).  The tree's
# own Tools/mk serves as MAKESYSPATH, and PORTSDIR is set to the tree.

set -eu

prog=make-index.sh

usage() {
	printf '%s\n' "usage: $prog <portsdir> [<output>]" >&2
	exit 64
}

[ $# -eq 1 ] || [ $# -eq 2 ] || usage
if [ ! -d "$1" ]; then
	printf '%s: %s: not a directory\n' "$prog" "$1" >&2
	exit 66
fi
tree=$(cd "$1" && pwd -P)

if command -v bmake >/dev/null 2>&1; then
	make=bmake
else
	make=make
fi

PORTSDIR=$tree
MAKESYSPATH=$tree/Tools/mk
LC_ALL=C
export PORTSDIR MAKESYSPATH LC_ALL
# Settings of a calling make must not reach the ports.
unset MAKEFLAGS MAKELEVEL

if [ $# -eq 2 ]; then
	out=$2
else
	out=$tree/$($make -C "$tree" -V INDEXFILE)
fi
tmp=$out.tmp.$$
raw=$out.raw.$$
keyed=$out.keyed.$$
trap 'rm -f "$tmp" "$raw" "$keyed"' EXIT
trap 'exit 1' HUP INT TERM

for mk in "$tree"/*/*/Makefile; do
	[ -f "$mk" ] || continue
	dir=${mk%/Makefile}
	case ${dir#"$tree"/} in
	Mk/* | Tools/* | Templates/* | Keywords/*) continue ;;
	esac
	flavors=$($make -C "$dir" -V FLAVORS)
	if [ -z "$flavors" ]; then
		$make -C "$dir" describe
	else
		for flavor in $flavors; do
			$make -C "$dir" describe FLAVOR="$flavor"
		done
	fi
done >"$raw"

# Each line gets its path and its position in front, for sort; cut takes
# them away again.
awk -v prog="$prog" '
function expand(list,   q, qn, qi, p, a, m, k, seen, keys, nk, i, j, t, s) {
	qn = split(list, q, " ")
	nk = 0
	for (qi = 1; qi <= qn; qi++) {
		p = q[qi]
		if (p in seen)
			continue
		seen[p] = 1
		keys[++nk] = p
		if (p in rdeps) {
			m = split(rdeps[p], a, " ")
			for (k = 1; k <= m; k++)
				if (!(a[k] in seen))
					q[++qn] = a[k]
		}
	}
	for (i = 2; i <= nk; i++) {
		t = keys[i]
		for (j = i - 1; j >= 1 && keys[j] > t; j--)
			keys[j + 1] = keys[j]
		keys[j + 1] = t
	}
	s = ""
	for (i = 1; i <= nk; i++)
		s = s (i > 1 ? " " : "") keys[i]
	return s
}
BEGIN {
	FS = "|"
}
NF != 13 {
	printf "%s: describe gave %d fields instead of 13: %s\n", prog, NF, $0 > "/dev/stderr"
	failed = 1
	exit 1
}
{
	line[++n] = $0
	rdeps[$1] = $9
}
END {
	if (failed)
		exit 1
	for (i = 1; i <= n; i++) {
		split(line[i], f, "|")
		for (k = 8; k <= 13; k++)
			if (k != 10)
				f[k] = expand(f[k])
		s = f[1]
		for (k = 2; k <= 13; k++)
			s = s "|" f[k]
		printf "%s|%08d|%s\n", f[2], i, s
	}
}' "$raw" >"$keyed"
sort -t '|' -k 1,1 -k 2,2 "$keyed" | cut -d '|' -f 3- >"$tmp"

mv -f "$tmp" "$out"
