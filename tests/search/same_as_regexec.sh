#!/bin/sh
# Searches the real 2023 ports store with the test build's tolvane twice,
# its lines decided by the automaton where it can, through the store's search
# index, and by regexec alone over the whole plist (TOLVANE_REGEXEC_ONLY,
# which only the test build reads, and the index moved aside), and fails
# unless both print the same bytes on standard output and standard error and
# end with the same status.
#
# Usage: same_as_regexec.sh DATA WORK TOLVANE BASE MAKE_SEARCH_INDEX
# DATA holds index.xz and plist.xz, unpacked once into WORK/store, whose
# files are linked into the store directory of BASE while the searches run;
# MAKE_SEARCH_INDEX writes the store's search index there.
set -eu
. "$(dirname "$0")/../testlib/real_store.sh"

[ $# -eq 5 ] || { echo "usage: $0 DATA WORK TOLVANE BASE MAKE_SEARCH_INDEX" >&2; exit 64; }
data=$1 work=$2 tolvane=$3 base=$4 make_search_index=$5

unpack_real_store "$data" "$work"
store_release
dir=$base/$release-$(uname -m)
if [ -e "$dir" ] && [ ! -f "$dir/.same-as-regexec" ]; then
	echo "$dir: a store is already there; not replacing it" >&2
	exit 1
fi
mkdir -p "$base" "$work/bin" "$work/out"
trap 'rm -rf "$dir"' EXIT INT TERM
rm -rf "$dir"
mkdir "$dir"
: >"$dir/.same-as-regexec"
ln "$store/index" "$store/plist" "$dir/" 2>/dev/null ||
    cp "$store/index" "$store/plist" "$dir/"
"$make_search_index" "$dir"
ln -sfn /usr/bin/bmake "$work/bin/make"
PATH=$work/bin:$PATH
export PATH
unset TOLVANE_OUTFIELDS TOLVANE_JOBS TOLVANE_REGEXEC_ONLY

failed=0 n=0
# Runs one search, its arguments given, both ways and compares them; label
# names it in the messages.
compare() { # label args...
	label=$1
	shift
	n=$((n + 1))
	out=$work/out/$n
	status=0
	mv "$dir/search" "$dir/search.aside"
	TOLVANE_REGEXEC_ONLY=1 "$tolvane" "$@" </dev/null >"$out.ref.out" \
	    2>"$out.ref.err" || status=$?
	mv "$dir/search.aside" "$dir/search"
	echo "$status" >"$out.ref.status"
	status=0
	"$tolvane" "$@" </dev/null >"$out.out" 2>"$out.err" || status=$?
	echo "$status" >"$out.status"
	for part in out err status; do
		if ! cmp -s "$out.ref.$part" "$out.$part"; then
			echo "tolvane $label: $part differs ($out.ref.$part, $out.$part)" >&2
			failed=1
		fi
	done
	echo "tolvane $label: $(wc -l <"$out.out") lines, status $(cat "$out.status")"
}

# One search a line: its arguments, split at blanks.
while read -r args; do
	[ -n "$args" ] || continue
	set -f # the arguments are patterns, never file names
	compare "$args" $args
	set +f
done <<'SEARCHES'
-b [a-z]+
-f libssl
-b ls
-f \.desktop$
-I -f readme
-W /usr/local/bin/sudo
-f ^((/usr(/local)?)?/)?s?bin/vim$
-Q -f g++
-I -f LibSSL -o name,rawfiles
-f lib(ssl|crypto)\.so\.[0-9]+$ -n ^(openssl|libressl)
-f \.(png|jpg|svg)$
-f bin/[a-z]+-config$
-I -f python3\.[0-9]+/site-packages/[^/]+/__init__\.py$
-f [0-9]{4}$
-I -f ^share/(doc|examples)/[^/]*/READ
-f (^|/)[[:upper:]][[:alnum:]_-]*\.[ch]$
-f [^/]{60,}$
-f ^lib/lib[a-z]+\.so\.[0-9]+$ -n ^py
-I -f [[:upper:]]{3}
-f ^(bin|sbin)/.$
-n ^p[a-z]*-[0-9] -S
-k (qt|gtk)[0-9]
-D ^(gettext|libiconv)-[0-9.]+$ -o name
-m ^[a-f].*@freebsd\.org$
-i [[:digit:]]{3,}
-c ^(lang|devel)$ -S -i Python -o name,cat,www
-w ^https?://(www\.)?github\.com/
SEARCHES

# Alternations of 3,000 names of commands of the store, in no order, every
# special character escaped: anchored as -b anchors a name, and anywhere in
# a file (ports only: most files hold one of the shorter names).
cut -d'|' -f2- "$store/plist" | grep -E '(^|/)bin/[^/]+$' |
    awk -F/ '{ print $NF }' | LC_ALL=C sort -u |
    awk '{ n[NR] = $0 } END {
	step = int(NR / 3000)
	for (i = step; i <= NR && c < 3000; i += step) { print n[i]; c++ }
    }' | awk '{ print (NR * 7919) % 3001 "\t" $0 }' | sort -n | cut -f2- |
    sed 's/[][\\.*+?(){}|^$]/\\&/g' >"$work/names"
names=$(paste -sd'|' "$work/names")
compare "-f '(^|/)(<3,000 names>)\$'" -f "(^|/)($names)\$"
compare "-f '(<3,000 names>)' -o name" -f "($names)" -o name
[ "$failed" -eq 0 ] || exit 1
echo "$n searches of the real store: the same bytes with and without the automaton and the index"
