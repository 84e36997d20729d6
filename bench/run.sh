#!/bin/sh
# Times tolvane against references that do the same work on the same data:
# searches of the real ports tree's store (../shared/data/ports-2023) against
# grep over the same texts, and refreshes that reuse every port against
# copying the store, at the real size and at ten times the ports.
#
#	sh bench/run.sh
#
# Everything it makes lies under build-bench/: a release build whose store
# base is build-bench/var/db/tolvane, and the work files in build-bench/bench
# (4.5 GB, kept for the next run; up to 15 GB while the ten-times store is
# refreshed). Every store searched is one a refresh wrote, with the search
# index an update writes (see refreshed_store). It never touches
# /var/db/tolvane or /usr/local. Needs hyperfine, xz, awk, cut and GNU time
# (/usr/bin/time), installed when missing; takes about five minutes.
# BENCH_RUNS sets the number of timed runs of a search (default 10).
# BENCH_ROWS=update runs only the updates
# from scratch against xargs -P, which need no store data; BENCH_ROWS=real
# only the searches of the real store and its refresh, without the
# ten-times store (about 1 GB of work files); BENCH_ROWS=search only the
# searches of the real store (no refresh or update timed; of the generated
# stores only the 1x one, which the searches read once refreshed);
# BENCH_ROWS=realports only the update of the real-ports sample;
# BENCH_ROWS=shared only the refreshes of INDEX lines sharing few paths.
# BENCH_ROWS=index runs the rows of the search index, on two cores:
# file searches with a fixed text against rg over the same file names,
# warm and with the store's pages (and rg's file's) evicted before each
# run; the patterns without one; the index's size against the plist's and
# an unchanged refresh against copying the store's files, and a first
# update of the real-ports sample (on all cores) against the build before
# the index (a few minutes with the 1x store made). BENCH_ROWS=index-search
# runs its searches alone, BENCH_ROWS=index-cost its
# costs alone. The costs are skipped while src/store/format.h names no
# index file.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
data=$root/../shared/data/ports-2023
build=$root/build-bench
base=$build/var/db/tolvane
datadir=$build/share/tolvane
work=$build/bench
tolvane=$build/tolvane
runs=${BENCH_RUNS:-10}
rows=${BENCH_ROWS:-all}
export LC_ALL=C

sh "$root/scripts/deps.sh" hyperfine time ripgrep
for tool in xz awk cut cmake hyperfine rg taskset; do
	command -v $tool >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

# The release build, pointed at a store base inside the build tree.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DTOLVANE_STORE_BASE="$base" -DTOLVANE_DATADIR="$datadir" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tolvane >/dev/null
# The same program with every line decided by regexec, the reference of the
# searches whose patterns push the automaton to its limits.
regexec_build=$build/regexec-only
cmake -S "$root" -B "$regexec_build" -DCMAKE_BUILD_TYPE=Release -DTOLVANE_RE2=OFF \
    -DTOLVANE_STORE_BASE="$base" -DTOLVANE_DATADIR="$datadir" >/dev/null
cmake --build "$regexec_build" -j "$(nproc)" --target tolvane >/dev/null
regexec_tolvane=$regexec_build/tolvane
mkdir -p "$datadir"
cp "$root/share/Makefile" "$datadir/Makefile"

# The live store's directory, named as the program names it from uname.
release=$(uname -r | sed 's/[^0-9].*//')
[ -n "$release" ] || release=$(uname -r)
store=$base/$release-$(uname -m)

# The files of a store generation, by the names the program gives them; the
# search index is each beyond index, plist, flavors and source.
store_files=$(sed -n 's/.*STORE_[A-Z0-9_]*_FILE[^"]*"\([^"]*\)".*/\1/p' \
    "$root/src/store/format.h")
index_files=
for f in $store_files; do
	case $f in index | plist | flavors | source) ;; *) index_files="$index_files $f" ;; esac
done

mkdir -p "$work/bin" "$work/real" "$work/1x" "$work/10x" "$work/ports-1x" \
    "$work/ports-10x" "$work/copy" "$work/out"

# make as a search and a refresh that reuses every port ask it: the ports
# directory and the INDEX file's name. Any other call (a packing list) fails.
cat >"$work/bin/make" <<'EOF'
#!/bin/sh
case "$*" in
*"-V PORTSDIR"*) echo /usr/ports ;;
*"-V INDEXFILE"*) echo INDEX-13 ;;
*) echo "bench make: unexpected call: make $*" >&2; exit 1 ;;
esac
EOF
chmod +x "$work/bin/make"
PATH=$work/bin:$PATH
export PATH

case $rows in
all) sizes="1 10" searches=yes ;;
real) sizes=1 searches=yes ;;
search) sizes= searches=yes ;;
index | index-cost) sizes=1 searches=yes ;;
index-search) sizes= searches=yes ;;
*) sizes= searches= ;;
esac

# Puts the store in dir in place of the live one: its index and plist, and
# each other file of a generation it holds (the search index of a store an
# update wrote).
install_store() {
	rm -rf "$store" "$store.new" "$store.old"
	mkdir -p "$store"
	cp "$1/index" "$1/plist" "$store/"
	for f in $store_files; do
		case $f in index | plist) ;; *) [ ! -f "$1/$f" ] || cp "$1/$f" "$store/" ;; esac
	done
	# The stores made here from the real one have no flavors file, and a
	# refresh of a store without one runs show-plist again for the ports
	# with several INDEX lines: an empty one takes every port as of its
	# default flavor.
	[ -f "$store/flavors" ] || : >"$store/flavors"
}

# Makes in dest the store that searches read, as a user's update writes it:
# the store in from laid and refreshed under the fake make from the ports
# directory ports, whose INDEX is that store's index without the ids, so that
# the refresh reuses every port and writes the search index beside them. The
# generation's files are kept in dest, stamped with the script's, the
# source store's and the program's checksums: a change of the program (of
# its index's format) makes it again. A refresh takes a few seconds at 1x.
refreshed_store() { # from ports dest
	want="refreshed by $(cksum <"$0" | cut -d' ' -f1)"
	want="$want from $(cat "$1/stamp" 2>/dev/null | cksum | cut -d' ' -f1)"
	want="$want with $(cksum <"$tolvane" | cut -d' ' -f1)"
	[ "$(cat "$3/stamp" 2>/dev/null)" != "$want" ] || return 0
	echo "bench: refreshing $1 for the searches" >&2
	install_store "$1"
	"$tolvane" -u -H "$2" >/dev/null
	rm -rf "$3"
	mkdir -p "$3"
	for f in $store_files; do
		[ ! -f "$store/$f" ] || cp "$store/$f" "$3/"
	done
	for f in index plist; do
		cmp -s "$store/$f" "$1/$f" \
		    || echo "bench: the refresh of $1 changed the $f" >&2
	done
	echo "$want" >"$3/stamp"
}

if [ -n "$searches" ]; then
# The real store, and the file names of its plist for the grep references.
real=$work/real
if [ ! -s "$real/plist" ] || [ "$data/plist.xz" -nt "$real/plist" ]; then
	echo "bench: decompressing $data" >&2
	xz -dc "$data/index.xz" >"$real/index"
	xz -dc "$data/plist.xz" >"$real/plist"
	cut -d'|' -f2- "$real/plist" >"$work/names"
fi
ports=$(wc -l <"$real/index" | tr -d ' ')

# Stores for the refreshes, made from the real one: copy k of every port gets
# the id id + k * ports and "_c<k>" after its name and its path. A port whose
# path an earlier port of another version holds (flavors of other versions,
# which a refresh builds again) gets "@<name>" after its path, so that a
# refresh reuses every port. The ports directory's INDEX is the store's index
# without the ids.
generate() { # copies dir
	awk -F'|' -v OFS='|' -v copies="$1" -v ports="$ports" '
	{
		name = $2; version = name; sub(/.*-/, "", version)
		sub(/-[^-]*$/, "", name)
		if (($3 in first) && first[$3] != version)
			$3 = $3 "@" name
		else if (!($3 in first))
			first[$3] = version
		lines[NR] = $0
	}
	END {
		for (k = 0; k < copies; k++)
			for (i = 1; i <= NR; i++) {
				$0 = lines[i]
				if (k > 0) {
					name = $2; version = name
					sub(/.*-/, "", version)
					sub(/-[^-]*$/, "", name)
					$1 = $1 + k * ports
					$2 = name "_c" k "-" version
					$3 = $3 "_c" k
				}
				print
			}
	}' "$real/index" >"$2/index"
	cut -d'|' -f2- "$2/index" >"$3/INDEX-13"
	k=0
	while [ $k -lt "$1" ]; do
		awk -v offset=$((k * ports)) '{
			i = index($0, "|")
			print (substr($0, 1, i - 1) + offset) substr($0, i)
		}' "$real/plist"
		k=$((k + 1))
	done >"$2/plist"
}
stamp="generated by $(cksum <"$0" | cut -d' ' -f1)"
# The 1x store is also the one searches read, once refreshed.
for size in $(echo 1 $sizes | tr ' ' '\n' | sort -un); do
	if [ "$(cat "$work/${size}x/stamp" 2>/dev/null)" != "$stamp" ]; then
		echo "bench: generating the ${size}x store" >&2
		generate $size "$work/${size}x" "$work/ports-${size}x"
		echo "$stamp" >"$work/${size}x/stamp"
	fi
done
# The store of the searches: the real one as the 1x copy has it (the paths of
# 24 ports that share a path with a port of another version marked
# "@<name>", the plist the same), refreshed so that it holds the search
# index an update writes.
searched=$work/searched
refreshed_store "$work/1x" "$work/ports-1x" "$searched"
fi

# Notes in the table each search index file the store laid for searches
# lacks, whose searches then scan the whole plist.
check_searched() {
	for f in $index_files; do
		[ -f "$store/$f" ] \
		    || echo "# the store laid for searches has no $f: they scan the plist" >>"$table"
	done
}

# Prints the size of a file in bytes.
size_of() {
	wc -c <"$1" | tr -d ' '
}

# The median of the command in a hyperfine CSV, in milliseconds: the fifth
# field from the end, since the command, the first, may hold commas.
median_ms() {
	awk -F, 'NR == 2 { printf "%.1f", $(NF - 4) * 1000 }' "$1"
}

table=$work/out/table
: >"$table"
# A row is missed past its target ratio, its RSS limit, or most_ms
# milliseconds when that is set.
most_ms=
row() { # label tolvane-ms reference-ms target rss-kib rss-limit-bytes
	awk -v label="$1" -v t="$2" -v r="$3" -v target="$4" -v rss="$5" \
	    -v limit="$6" -v most="$most_ms" 'BEGIN {
		ratio = t / r
		verdict = ratio <= target && rss * 1024 <= limit \
		    && (most == "" || t <= most) ? "ok" : "MISSED"
		printf "%-34s %9.1f %9.1f %6.2f %6s %8.1f %8.1f  %s\n", label, t, r,
		    ratio, "<=" target, rss / 1024, limit / 1048576, verdict
	}' >>"$table"
}

# Times a tolvane command against its reference: label, target ratio, RSS
# limit in bytes, warm-up runs, runs, the tolvane arguments, then "--" and
# the reference command. Both run under GNU time, which also keeps tolvane's
# peak RSS of its last run. tolvane writes its result to /dev/null: all of
# its work is done (the result is formatted and written), but not that of a
# reader of tens of megabytes of port blocks, where the reference prints a
# count. The reference writes to a pipe: grep stops at its first match when
# it writes to /dev/null. Both sides run under $pin, when set (a taskset
# command that holds them to some cores). When prep_tolvane or prep_reference
# is set, hyperfine runs it before each run of that side (the eviction of
# the cold rows); program, when set, runs in place of tolvane (a script that
# calls it).
n=0 pin= prep_tolvane= prep_reference= program=
measure() {
	label=$1 target=$2 limit=$3 warmup=$4 count=$5
	shift 5
	args=
	while [ "$1" != -- ]; do
		args="$args '$1'"
		shift
	done
	shift
	ref=
	for word; do
		ref="$ref '$word'"
	done
	n=$((n + 1))
	echo "bench: $label" >&2
	for side in tolvane reference; do
		if [ $side = tolvane ]; then
			output=null prep=$prep_tolvane
			command="$pin/usr/bin/time -f %M -o $work/out/$n.rss ${program:-$tolvane}$args"
		else
			output=pipe prep=$prep_reference
			command="$pin/usr/bin/time -f %M -o $work/out/$n.ref-rss$ref"
		fi
		if [ -n "$prep" ]; then
			set -- --prepare "$prep"
		else
			set --
		fi
		if ! hyperfine -N --output=$output --style=none -w "$warmup" \
		    -r "$count" --export-csv "$work/out/$n.$side.csv" "$@" \
		    "$command" >"$work/out/$n.$side.log" 2>&1; then
			cat "$work/out/$n.$side.log" >&2
			exit 1
		fi
	done
	row "$label" "$(median_ms "$work/out/$n.tolvane.csv")" \
	    "$(median_ms "$work/out/$n.reference.csv")" "$target" \
	    "$(cat "$work/out/$n.rss")" "$limit"
}

# The rows of file searches whose patterns give no fixed text to look for
# first, or one on nearly every line, against rg over the same file names:
# on two cores (target 1.0) or on all of them (0.5).
scan_rows() { # 2|all
	if [ $1 = 2 ]; then pin="taskset -c 0,1 " target=1.0; else pin= target=0.5; fi
	s "-b '[a-z]+', $1 cores" $target -b '[a-z]+' -- \
	    rg -c '(^|/)[a-z]+$' "$names"
	s "-f '\\.(png|jpg|svg)\$', $1 cores" $target -f '\.(png|jpg|svg)$' -- \
	    rg -c '\.(png|jpg|svg)$' "$names"
	s "-f 'bin/[a-z]+-config\$', $1 cores" $target -f 'bin/[a-z]+-config$' -- \
	    rg -c 'bin/[a-z]+-config$' "$names"
	s "-I -f python3 __init__, $1 cores" $target \
	    -I -f 'python3\.[0-9]+/site-packages/[^/]+/__init__\.py$' -- \
	    rg -c -i 'python3\.[0-9]+/site-packages/[^/]+/__init__\.py$' "$names"
}
s() { # label target tolvane-args... -- reference...
	label=$1 target=$2
	shift 2
	measure "$label" "$target" "$search_limit" 2 "$runs" "$@"
}

# Notes the machine's load (the one-minute average of /proc/loadavg) in the
# table before or after a group of rows. The rows are to be read with it
# under 1: before a group, a higher load warns; after it, the average also
# holds the group's own work (up to the cores its rows run on: two, unless
# told), so it warns above 1 and those cores.
load_note() { # before|after group [cores]
	load=$(cut -d' ' -f1 /proc/loadavg)
	bound=1
	[ "$1" = before ] || bound=$((1 + ${3:-2}))
	note=$(awk -v l="$load" -v m="$bound" -v w="$1" -v g="$2" 'BEGIN {
		printf "# load %s %s %s", l, w, g
		if (l + 0 > m + 0)
			printf "  WARNING: above %s, these rows are not to be taken", m
	}')
	echo "bench: $note" >&2
	echo "$note" >>"$table"
}

# A first update of the real-ports sample (330 INDEX lines under bmake, on
# all cores) by this build, which writes the search index, against a build
# of the revision before the index's file was named in src/store/format.h
# (BENCH_BASE_REV, when set, names another), by turns: a warm-up and nine
# timed runs of each, the best of each side counting (the makes on all
# cores move one run by several per cent). Both must write the
# same index and plist; the row is what the index adds to a first update.
first_update_row() {
	rev=${BENCH_BASE_REV:-}
	if [ -z "$rev" ]; then
		for f in $index_files; do
			c=$(git -C "$root" log --reverse --format=%H -S"\"$f\"" \
			    -- src/store/format.h 2>/dev/null | head -1)
			if [ -n "$c" ]; then
				rev=$c^
				break
			fi
		done
	fi
	if [ -z "$rev" ] || ! rev=$(git -C "$root" rev-parse --verify -q "$rev^{commit}"); then
		echo "# first update skipped: no revision before the search index (set BENCH_BASE_REV)" >>"$table"
		return 0
	fi
	base_src=$build/base-src base_build=$build/base-build
	if [ "$(cat "$base_src/.revision" 2>/dev/null)" != "$rev" ]; then
		echo "bench: building $rev, without the index" >&2
		rm -rf "$base_src"
		mkdir -p "$base_src"
		git -C "$root" archive "$rev" | tar -x -C "$base_src"
		echo "$rev" >"$base_src/.revision"
	fi
	cmake -S "$base_src" -B "$base_build" -DCMAKE_BUILD_TYPE=Release \
	    -DTOLVANE_STORE_BASE="$base" -DTOLVANE_DATADIR="$datadir" >/dev/null
	cmake --build "$base_build" -j "$(nproc)" --target tolvane >/dev/null
	sample=$work/realports
	if [ ! -f "$sample/tree/INDEX-13" ]; then
		sh "$root/tests/realports/unpack-sample.sh" \
		    "$root/../shared/data/realports-sample" "$sample" >&2
	fi
	out=$work/out/first-update
	: >"$out.new" && : >"$out.base"
	echo "bench: first update of the real-ports sample, with the index and without" >&2
	load_note before "first update, all cores"
	for i in 0 1 2 3 4 5 6 7 8 9; do
		for side in new base; do
			if [ $side = new ]; then bin=$tolvane; else bin=$base_build/tolvane; fi
			rm -rf "$base"
			/usr/bin/time -f "%e %M" -o "$out.one" env _PORTS_ENV_CHECK=1 \
			    MAKEFLAGS= PATH="$sample/bin:$PATH" "$bin" -u -H "$sample/tree" \
			    >/dev/null 2>"$out.err" || { cat "$out.err" >&2; exit 1; }
			[ $i -eq 0 ] || cut -d' ' -f1 "$out.one" >>"$out.$side"
			cut -d' ' -f2 "$out.one" >"$out.$side.rss"
			mkdir -p "$out.$side.store"
			cp "$store/index" "$store/plist" "$out.$side.store/"
		done
	done
	load_note after "first update, all cores" "$(nproc)"
	for f in index plist; do
		cmp -s "$out.new.store/$f" "$out.base.store/$f" \
		    || echo "bench: the first updates with and without the index wrote different ${f}s" >&2
	done
	best() { sort -n "$1" | awk 'NR == 1 { printf "%.1f", $1 * 1000 }'; }
	# GNU time's peak RSS is the largest of tolvane and the makes it
	# waited for: the limit is the build without the index's, and 8 MiB.
	row "first update, sample, vs no index" "$(best "$out.new")" \
	    "$(best "$out.base")" 1.02 "$(cat "$out.new.rss")" \
	    $(($(cat "$out.base.rss") * 1024 + 8 * 1048576))
}

# The rows of the search index (BENCH_ROWS=index, index-search, index-cost),
# all on two cores but the first update.
case $rows in
index*)
install_store "$searched"
check_searched
search_limit=$(($(size_of "$real/index") * 12 / 10 + 16 * 1048576))
names=$work/names
pin="taskset -c 0,1 "
# The hook as a shell runs it, which finds tolvane on the PATH.
cp "$root/share/command-not-found/command-not-found.sh" "$datadir/"
ln -sf "$tolvane" "$work/bin/tolvane"
hook_pattern='^((/usr(/local)?)?/)?s?bin/htop$'
# The searches with a fixed text, against rg -c of the same pattern over the
# file names: label suffix, then the target ratio.
literal_rows() { # suffix target
	s "-f libssl, $1" $2 -f libssl -- rg -c libssl "$names"
	s "-b ls, $1" $2 -b ls -- rg -c '(^|/)ls$' "$names"
	s "-f '\\.desktop\$', $1" $2 -f '\.desktop$' -- rg -c '\.desktop$' "$names"
	s "-I -f readme, $1" $2 -I -f readme -- rg -c -i readme "$names"
	s "-W /usr/local/bin/sudo, $1" $2 -W /usr/local/bin/sudo -- \
	    rg -c '^(/usr/local/bin/|usr/local/bin/|local/bin/|bin/)?sudo$' "$names"
	program="sh $datadir/command-not-found.sh"
	s "command-not-found htop, $1" $2 htop -- rg -c "$hook_pattern" "$names"
	program=
}
if [ "$rows" != index-cost ]; then
	if [ -n "$index_files" ]; then
		echo "# search index:$index_files" >>"$table"
	else
		echo "# no search index file in src/store/format.h: these searches scan" >>"$table"
	fi
	load_note before "warm searches, 2 cores"
	literal_rows "warm" 0.2
	load_note after "warm searches, 2 cores"

	# Cold: every file of the live generation evicted before each run of
	# tolvane, rg's file of names before each of rg's; the first check
	# that the kernel dropped them.
	evict=$work/bin/evict
	c++ -O2 -o "$evict" "$root/bench/evict.cc"
	"$evict" -r "$store" "$names" | awk '$2 > $3 / 100 {
		printf "bench: %s keeps %d of its %d bytes in the page cache when evicted\n",
		    $1, $2, $3 }' >&2
	prep_tolvane="$evict $store" prep_reference="$evict $names"
	load_note before "cold searches, 2 cores"
	literal_rows "cold" 0.25
	load_note after "cold searches, 2 cores"
	prep_tolvane= prep_reference=

	load_note before "searches without a usable fixed text, 2 cores"
	scan_rows 2
	load_note after "searches without a usable fixed text, 2 cores"
fi
pin=
if [ "$rows" != index-search ]; then
	if [ -z "$index_files" ]; then
		echo "# the index's costs skipped: src/store/format.h names no search index file" >>"$table"
	else
		# An unchanged refresh of the 1x store against copying the
		# generation's files by their names and syncing them, both on
		# two cores; a first refresh writes the index, the warm-up of
		# the row.
		install_store "$work/1x"
		taskset -c 0,1 "$tolvane" -u -H "$work/ports-1x" >/dev/null
		copied=
		for f in $store_files; do
			[ ! -f "$store/$f" ] || copied="$copied $f"
		done
		for f in $index_files; do
			[ -f "$store/$f" ] || echo "# the refresh wrote no $f" >>"$table"
		done
		bytes=0
		for f in $copied; do
			bytes=$((bytes + $(size_of "$store/$f")))
		done
		limit=$((bytes * 12 / 10 + 16 * 1048576))
		load_note before "the index's costs, 2 cores"
		pin="taskset -c 0,1 "
		# shellcheck disable=SC2086
		measure "refresh, unchanged, 1x, 2 cores" 3 "$limit" 1 5 \
		    -u -H "$work/ports-1x" -- sh -c 'from=$1 to=$2; shift 2; cd "$from" && cp "$@" "$to/" && cd "$to" && sync "$@" .' \
		    sh "$store" "$work/copy" $copied
		pin=
		load_note after "the index's costs, 2 cores"
		for f in index plist; do
			cmp -s "$store/$f" "$work/1x/$f" \
			    || echo "bench: the unchanged refresh changed the $f" >&2
		done
		index_bytes=0
		for f in $index_files; do
			[ ! -f "$store/$f" ] || index_bytes=$((index_bytes + $(size_of "$store/$f")))
		done
		awk -v i="$index_bytes" -v p="$(size_of "$store/plist")" 'BEGIN {
			ratio = i / p
			verdict = ratio <= 0.25 && i > 0 ? "ok" : "MISSED"
			printf "%-34s %9.1f %9.1f %6.2f %6s %8s %8s  %s\n",
			    "index MiB / plist MiB", i / 1048576, p / 1048576, ratio,
			    "<=0.25", "", "", verdict
		}' >>"$table"
		(cd "$work/copy" && rm -f $copied)
		first_update_row
	fi
fi
echo
echo "tolvane, $(nproc) cores, $(uname -sr); the search index's rows on 2 cores (taskset -c 0,1): medians in ms of $runs runs (refresh: 5)"
echo "rows are to be taken with the load under 1 (the lines # load; after a group, under 1 and the cores of its own work)"
printf "%-34s %9s %9s %6s %6s %8s %8s\n" query tolvane reference ratio \
    target "RSS MiB" "limit"
cat "$table"
exit 0
;;
esac

if [ -n "$searches" ]; then
# Searches of the real store.
install_store "$searched"
check_searched
search_limit=$(($(size_of "$real/index") * 12 / 10 + 16 * 1048576))
names=$work/names index=$real/index
openssl=$(awk -F'|' '$3 == "/usr/ports/security/openssl" { print $1; exit }' \
    "$index")
s "-f libssl" 1.3 -f libssl -- grep -cE libssl "$names"
s "-f '\\.desktop\$'" 1.3 -f '\.desktop$' -- grep -cE '\.desktop$' "$names"
s "-I -f readme" 1.6 -I -f readme -- grep -ciE readme "$names"
s "-b ls" 1.3 -b ls -- grep -cE '(^|/)ls$' "$names"
s "-b 'libc\\.so\\.6'" 1.3 -b 'libc\.so\.6' -- \
    grep -cE '(^|/)libc\.so\.6$' "$names"
s "-f '[0-9]{4}\$' (no fixed text)" 6 -f '[0-9]{4}$' -- \
    grep -cE '[0-9]{4}$' "$names"
s "-n '^py' -f '\\.py\$'" 1.3 -n '^py' -f '\.py$' -- \
    grep -cE '\.py$' "$names"
s "-L security/openssl" 1.3 -L /usr/ports/security/openssl -- \
    grep -c "^$openssl|" "$real/plist"
s "-n perl" 2 -n perl -- grep -ciE perl "$index"
s "-k python" 2 -k python -- grep -ciE python "$index"
s "-D gettext" 2 -D gettext -- grep -ciE gettext "$index"
# Fixed text (-Q): the same work as the expressions that escape it.
s "-Q -f libssl" 1.3 -Q -f libssl -- grep -cF libssl "$names"
s "-Q -b libc.so.6" 1.3 -Q -b libc.so.6 -- \
    grep -cE '(^|/)libc\.so\.6$' "$names"
s "-Q -b 'g++'" 1.3 -Q -b 'g++' -- grep -cE '(^|/)g\+\+$' "$names"
s "-Q -I -f README.md" 1.6 -Q -I -f README.md -- \
    grep -ciF README.md "$names"
s "-Q -n py3" 2 -Q -n py3 -- grep -ciF py3 "$index"
# A whole installed path (-W): the scan's finder looks for its last
# component, and the pattern decides the lines it finds; against grep of the
# same pattern, and against the fixed-text search of that component.
s "-W /usr/local/bin/sudo" 1.3 -W /usr/local/bin/sudo -- \
    grep -cE '^(/usr/local/bin/|usr/local/bin/|local/bin/|bin/)?sudo$' "$names"
s "-W the same vs -Q -f sudo" 1.1 -W /usr/local/bin/sudo -- \
    sh -c '"$0" -Q -f sudo >/dev/null' "$tolvane"
# JSON Lines (-j) against the tab-separated layout (-t) of the same fields
# of every port: the escaping and the arrays of words are what -j adds.
s "-j -n . vs -t -n ." 1.5 -j -n . -- sh -c '"$0" -t -n . >/dev/null' "$tolvane"

# Patterns whose compile in glibc takes from hundreds of MB to all memory:
# a count above 255, or a pattern estimated beyond what the bound of compiled
# patterns (256 MiB) allows, is refused at once (status 65), against the
# same run's -Q -f libssl, the cheapest search; a large one within the bound
# is searched by as many threads as its copies fit in it, within the
# search's RSS limit and the bound, against grep over the same names. Each
# side's best of 3 runs under GNU time.
best3() { # out status command...
	out=$1 want=$2
	shift 2
	: >"$out.times"
	for i in 1 2 3; do
		status=0
		/usr/bin/time -f "%e %M" -o "$out.one" "$@" >/dev/null \
		    2>"$out.err" || status=$?
		# GNU time writes "Command exited with non-zero status" first.
		tail -1 "$out.one" >"$out.last"
		if [ "$status" != "$want" ]; then
			echo "bench: status $status, not $want: $*" >&2
			cat "$out.err" >&2
			exit 1
		fi
		cut -d' ' -f1 "$out.last" >>"$out.times"
		cut -d' ' -f2 "$out.last" >"$out.rss"
	done
	sort -n "$out.times" | awk 'NR == 1 { printf "%.1f", $1 * 1000 }'
}
large() { # label status target limit tolvane-args... -- reference...
	label=$1 want=$2 target=$3 limit=$4
	shift 4
	args=
	while [ "$1" != -- ]; do
		args="$args '$1'"
		shift
	done
	shift
	n=$((n + 1))
	echo "bench: $label" >&2
	t=$(eval best3 "$work/out/$n.tolvane" "$want" "$tolvane" "$args")
	r=$(best3 "$work/out/$n.reference" 0 "$@")
	row "$label" "$t" "$r" "$target" "$(cat "$work/out/$n.tolvane.rss")" "$limit"
}
large "-f '(a{0,255}){0,255}' refused" 65 1 "$search_limit" \
    -f '(a{0,255}){0,255}' -- "$tolvane" -Q -f libssl
large "-f 'p?{32767}' refused" 65 1 "$search_limit" -f 'p?{32767}' -- \
    "$tolvane" -Q -f libssl
# Estimated at a few MB, it would take GBs: the watch of the compile ends
# it once it holds twice the bound, in a few tenths of a second.
large "-f '((^|b)(x*){1,49}){1,12}' refused" 65 25 \
    $((search_limit + 512 * 1048576 + 16 * 1048576)) \
    -f '((^|b)(x*){1,49}){1,12}' -- "$tolvane" -Q -f libssl
large "-f '[[:alpha:]]{1,255}{1,255}'" 0 1.3 \
    $((search_limit + 256 * 1048576)) -f '[[:alpha:]]{1,255}{1,255}' -- \
    sh -c 'grep -cE "$1" "$2"' sh '[[:alpha:]]{1,255}{1,255}' "$names"

# File searches whose patterns give no fixed text to look for first, or one
# on nearly every line, against rg (which searches one file on one thread)
# over the same file names: on two cores and on all of them.
for on in 2 all; do
	scan_rows $on
done
pin=

# Patterns at the automaton's limits, against the same searches with every
# line decided by regexec. An alternation of 3,000 names of commands of the
# store, in no order, special characters escaped, anchored as -b anchors a
# name and anywhere in a file: within 2 s and 512 MB.
cut -d'|' -f2- "$real/plist" | grep -E '(^|/)bin/[^/]+$' |
    awk -F/ '{ print $NF }' | LC_ALL=C sort -u |
    awk '{ n[NR] = $0 } END {
	step = int(NR / 3000)
	for (i = step; i <= NR && c < 3000; i += step) { print n[i]; c++ }
    }' | awk '{ print (NR * 7919) % 3001 "\t" $0 }' | sort -n | cut -f2- |
    sed 's/[][\\.*+?(){}|^$]/\\&/g' >"$work/names-3000"
alternation=$(paste -sd'|' "$work/names-3000")
most_ms=2000
measure "-f '(^|/)(<3,000 names>)\$'" 1.0 $((512 * 1048576)) 1 5 \
    -f "(^|/)($alternation)\$" -- "$regexec_tolvane" -f "(^|/)($alternation)\$"
measure "-f '(<3,000 names>)' -o name" 1.0 $((512 * 1048576)) 1 5 \
    -f "($alternation)" -o name -- "$regexec_tolvane" -f "($alternation)" -o name
most_ms=
# A store of 4,000 names of 20,000 bytes of a and b, each ending with a c:
# a search that asks only whether a name matches ends at its first match,
# and one whose automaton would read every name to its end gives up on the
# first and leaves the rest to regexec.
long=$work/long
if [ ! -s "$long/plist" ]; then
	mkdir -p "$long"
	awk 'BEGIN { for (i = 1; i <= 40; i++)
		printf "%d|long%d-1.0|/usr/ports/misc/long%d|/usr/local|Long names|/usr/ports/misc/long%d/pkg-descr|x@example.org|misc|||https://example.org/|||\n", i, i, i, i }' \
	    >"$long/index"
	awk 'BEGIN { srand(2)
		for (n = 0; n < 4000; n++) {
			s = ""
			for (k = 0; k < 20000; k++) s = s (rand() < 0.5 ? "a" : "b")
			printf "%d|%sc\n", int(n / 100) + 1, s
		} }' >"$long/plist"
fi
mkdir -p "$long/ports"
cut -d'|' -f2- "$long/index" >"$long/ports/INDEX-13"
refreshed_store "$long" "$long/ports" "$long/searched"
install_store "$long/searched"
check_searched
# regexec keeps every state it meets, without a bound: about 600 MB in
# eight threads on the second pattern on its side. Where the automaton gives
# up, the faster of RE2 walking its program and regexec decides the rest:
# RE2 on the second, regexec on the third.
for pattern in '^(a|b)*a(a|b){20}' '^(a|b)*a(a|b){14}c' 'a(a|b){20}c'; do
	measure "long names, -f '$pattern'" 1.2 $((1024 * 1048576)) 1 3 \
	    -f "$pattern" -o name -- "$regexec_tolvane" -f "$pattern" -o name
done
# On this one regexec meets a new state at nearly every byte, each slower to
# make than the last: it ran for an hour of CPU and 14 GB before it was
# killed. Its reference is cut at 30 s (and 8 GiB of address space), which
# then stands for its time: a reference cut short is a row won.
cat >"$work/bin/capped" <<'EOF'
#!/bin/sh
ulimit -v 8388608
timeout 30 "$@"
exit 0
EOF
chmod +x "$work/bin/capped"
pattern='^[ab]*a[ab]{20}b[ab]*c'
measure "long names, -f '$pattern'" 1.2 $((1024 * 1048576)) 0 1 \
    -f "$pattern" -o name -- "$work/bin/capped" "$regexec_tolvane" \
    -f "$pattern" -o name
install_store "$searched"
# The command-not-found hook as a shell runs it, its search of the whole
# store included, on two cores, against the 100 ms within which it should
# answer a command typed at the prompt: the reference is sleep 0.1, under
# the same pin and timed the same way.
cp "$root/share/command-not-found/command-not-found.sh" "$datadir/"
ln -sf "$tolvane" "$work/bin/tolvane"
n=$((n + 1))
echo "bench: command-not-found hook" >&2
for side in tolvane reference; do
	if [ $side = tolvane ]; then
		command="taskset -c 0,1 /usr/bin/time -f %M -o $work/out/$n.rss sh $datadir/command-not-found.sh htop"
	else
		command="taskset -c 0,1 sleep 0.1"
	fi
	if ! hyperfine -N --style=none -w 2 -r "$runs" \
	    --export-csv "$work/out/$n.$side.csv" "$command" \
	    >"$work/out/$n.$side.log" 2>&1; then
		cat "$work/out/$n.$side.log" >&2
		exit 1
	fi
done
row "command-not-found hook, 2 cores" "$(median_ms "$work/out/$n.tolvane.csv")" \
    "$(median_ms "$work/out/$n.reference.csv")" 1.0 \
    "$(cat "$work/out/$n.rss")" "$search_limit"

if [ "$rows" = search ]; then
	echo
	echo "tolvane, $(nproc) cores, $(uname -sr); searches of the real store: medians in ms of $runs runs"
	printf "%-34s %9s %9s %6s %6s %8s %8s\n" query tolvane reference ratio \
	    target "RSS MiB" "limit"
	cat "$table"
	exit 0
fi

# Refreshes that reuse every port, against copying the store's two files
# and syncing the copies and their directory, as the refresh syncs its new
# store before swapping it in.
refresh_ms=
for size in $sizes; do
	install_store "$work/${size}x"
	bytes=$(($(size_of "$store/index") + $(size_of "$store/plist")))
	limit=$((bytes * 12 / 10 + 16 * 1048576))
	if [ $size = 1 ]; then warmup=1 count=5; else warmup=1 count=3; fi
	measure "refresh, every port reused, ${size}x" 4 "$limit" $warmup \
	    $count -u -H "$work/ports-${size}x" -- \
	    sh -c 'cp "$1/index" "$1/plist" "$2/" && sync "$2/index" "$2/plist" "$2"' \
	    sh "$store" "$work/copy"
	refresh_ms="$refresh_ms $(median_ms "$work/out/$n.tolvane.csv")"
	for file in index plist; do
		cmp -s "$store/$file" "$work/${size}x/$file" \
		    || echo "bench: the ${size}x refresh changed the $file" >&2
	done
done
rm -f "$work/copy/index" "$work/copy/plist"

fi

# Refreshes of INDEX lines that share a few paths: the stand-in tree's INDEX
# (24 lines, 23 paths) repeated 1,000 and 4,000 times, each refresh reusing
# every line of a store built from that INDEX. Each line's lookup of its
# stored record must not grow with the lines of its path: the 96,000 lines
# take at most twice the time per line of the 24,000.
if [ "$rows" = all ] || [ "$rows" = shared ]; then
shared=$work/shared-paths
mkdir -p "$work/bmake-bin" "$(dirname "$base")"
ln -sf /usr/bin/bmake "$work/bmake-bin/make"
rm -rf "$shared"
mkdir -p "$shared"
cp -R "$root/tests/ports" "$shared/ports"
shared_env="PATH=$work/bmake-bin:$PATH MAKESYSPATH=$shared/ports/Tools/mk PORTSDIR=$shared/ports"
env $shared_env sh "$shared/ports/Tools/make-index.sh" "$shared/ports" >&2
mv "$shared/ports/INDEX-14" "$shared/INDEX.1"
shared_ms=
for copies in 1000 4000; do
	echo "bench: refresh of the stand-in INDEX repeated $copies times" >&2
	mkdir -p "$shared/$copies"
	awk -v copies=$copies '{ line[NR] = $0 }
	    END { for (k = 0; k < copies; k++) for (i = 1; i <= NR; i++) print line[i] }' \
	    "$shared/INDEX.1" >"$shared/$copies/INDEX-14"
	cp "$shared/$copies/INDEX-14" "$shared/ports/INDEX-14"
	rm -rf "$store" "$store.new" "$store.old"
	env $shared_env "$tolvane" -u -H "$shared/ports" >&2
	cp "$store/index" "$store/plist" "$shared/$copies/"
	hyperfine -N --style=none -w 1 -r 5 \
	    --export-csv "$work/out/shared-$copies.csv" \
	    "env $shared_env $tolvane -u -H $shared/ports" \
	    >"$work/out/shared-$copies.log" 2>&1 \
	    || { cat "$work/out/shared-$copies.log" >&2; exit 1; }
	shared_ms="$shared_ms $(median_ms "$work/out/shared-$copies.csv")"
	for file in index plist; do
		cmp -s "$store/$file" "$shared/$copies/$file" \
		    || echo "bench: the refresh of $copies copies changed the $file" >&2
	done
done
echo "$shared_ms" | awk '{
	ratio = ($2 / 96000) / ($1 / 24000)
	printf "%-34s %9.1f %9.1f %6.2f %6s %8s %8s  %s\n",
	    "refresh, 96k/24k lines, per line", $2, $1, ratio, "<=2", "", "",
	    ratio <= 2 ? "ok" : "MISSED"
}' >>"$table"
fi

if [ "$rows" != real ] && [ "$rows" != shared ]; then
# A generated stand-in tree of about 2,000 ports (copies of tests/ports'
# ports) for updates from scratch under real bmake: one show-plist at a time
# against min(8, cores) at a time, and below against xargs -P.
gen=$work/ports-gen
mkdir -p "$work/bmake-bin"
ln -sf /usr/bin/bmake "$work/bmake-bin/make"
if [ "$rows" != realports ] && [ ! -f "$gen/INDEX-14" ]; then
	echo "bench: generating a stand-in tree of about 2,000 ports" >&2
	rm -rf "$gen"
	cp -R "$root/tests/ports" "$gen"
	for dir in "$gen"/*/*/; do
		case $dir in "$gen"/Mk/* | "$gen"/Tools/*) continue ;; esac
		k=1
		while [ $k -le 86 ]; do
			cp -R "$dir" "${dir%/}-c$k"
			k=$((k + 1))
		done
	done
	PATH=$work/bmake-bin:$PATH sh "$gen/Tools/make-index.sh" "$gen" >&2
fi
gen_ports=$(cat "$gen/INDEX-14" 2>/dev/null | wc -l | tr -d ' ')
cores=$(nproc)
if [ "$rows" = all ]; then
par=$((cores < 8 ? cores : 8))
scratch_ms=
for jobs in 1 $par; do
	echo "bench: update from scratch of $gen_ports ports, TOLVANE_JOBS=$jobs" >&2
	hyperfine -N --style=none -w 0 -r 3 --prepare "rm -rf $base" \
	    --export-csv "$work/out/scratch-$jobs.csv" \
	    "env TOLVANE_JOBS=$jobs PATH=$work/bmake-bin:$PATH MAKESYSPATH=$gen/Tools/mk PORTSDIR=$gen $tolvane -u -H $gen" \
	    >"$work/out/scratch-$jobs.log" 2>&1 || { cat "$work/out/scratch-$jobs.log" >&2; exit 1; }
	scratch_ms="$scratch_ms $(median_ms "$work/out/scratch-$jobs.csv")"
done
install_store "$searched"

fi

# Updates from scratch against xargs -P N running the same show-plist
# commands, N the number of cores: with TOLVANE_JOBS=N and unset. First a
# fake make that burns 20 to 300 ms of CPU for each port (chosen by a hash
# of its directory) and prints 50 file names, over 400 ports; then the
# generated stand-in tree under bmake, one call per port directory.
burn=$work/burn
mkdir -p "$burn/bin" "$burn/ports" "$(dirname "$base")"
c++ -O2 -DPORTS="\"$burn/ports\"" -o "$burn/bin/make" -x c++ - <<'EOF'
#include <stdio.h>
#include <string.h>
#include <time.h>

static double
cpu_ms()
{
	timespec t;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
	return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int
main(int argc, char **argv)
{
	const char *dir = "";
	for (int i = 1; i + 1 < argc; i++) {
		if (strcmp(argv[i], "-V") == 0) {
			puts(strcmp(argv[i + 1], "PORTSDIR") == 0 ? PORTS : "INDEX-14");
			return 0;
		}
		if (strcmp(argv[i], "-C") == 0)
			dir = argv[++i];
	}
	unsigned h = 2166136261u;
	for (const char *p = dir; *p != '\0'; p++)
		h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
	double until = 20 + h % 281;
	volatile unsigned x = 0;
	while (cpu_ms() < until)
		for (unsigned k = 0; k < 10000; k++)
			x = x + k;
	const char *base = strrchr(dir, '/');
	for (int k = 0; k < 50; k++)
		printf("share/%s/file%d\n", base != nullptr ? base + 1 : dir, k);
	return 0;
}
EOF
awk -v ports="$burn/ports" 'BEGIN {
	for (i = 1; i <= 400; i++)
		printf "p%d-1.%d|%s/cat%d/p%d|/usr/local|burns CPU|%s/cat%d/p%d/pkg-descr|m@example.org|cat%d|||https://example.org/|||\n",
		    i, i % 7, ports, i % 10, i, ports, i % 10, i, i % 10
}' >"$burn/ports/INDEX-14"
# The make argument lines of the ports' show-plist calls, one per directory,
# in INDEX order as tolvane starts them.
calls() { # tree
	cut -d'|' -f2 "$1/INDEX-14" | awk '!seen[$0]++' | awk -v aux="$datadir/Makefile" \
	    '{ print "-C " $0 " -f " $0 "/Makefile -f " aux " show-plist" }'
}
calls "$burn/ports" >"$burn/calls"
[ "$rows" = realports ] || calls "$gen" >"$gen/calls"
# Peak RSS allowed: the finished lists held in memory (32 MiB) and 16 MiB.
update_limit=$((48 * 1048576))
# Runs command under GNU time, appending its seconds to the file times and
# keeping its peak RSS (KiB) in rss.
timed() { # times rss command...
	t=$1 r=$2
	shift 2
	/usr/bin/time -f "%e %M" -o "$t.one" "$@" >/dev/null 2>"$t.err" \
	    || { cat "$t.err" >&2; exit 1; }
	cut -d' ' -f1 "$t.one" >>"$t"
	cut -d' ' -f2 "$t.one" >"$r"
}
# The smallest of the seconds in a file, in milliseconds.
best_ms() {
	sort -n "$1" | awk 'NR == 1 { printf "%.1f", $1 * 1000 }'
}
# One row: an update from scratch and its reference, run by turns five
# times after a warm-up each, so that a machine shared with other work
# slows both alike; the best run of each side counts. Arguments: label,
# jobs ("" for unset), make's directory, tree, calls file, then the
# environment of both sides.
update_row() {
	label=$1 jobs=$2 makebin=$3 tree=$4 calls=$5
	shift 5
	if [ -n "$jobs" ]; then
		set_jobs="TOLVANE_JOBS=$jobs" p=$jobs
	else
		set_jobs="-u TOLVANE_JOBS" p=$cores
	fi
	n=$((n + 1))
	echo "bench: $label" >&2
	out=$work/out/$n
	: >"$out.tolvane" && : >"$out.reference"
	for i in 0 1 2 3 4 5; do
		rm -rf "$base"
		timed "$out.tolvane" "$out.rss" env $set_jobs \
		    PATH="$makebin:$PATH" "$@" "$tolvane" -u -H "$tree"
		timed "$out.reference" "$out.ref-rss" env PATH="$makebin:$PATH" \
		    "$@" sh -c 'xargs -P "$1" -L 1 make <"$2"' sh "$p" "$calls"
		# The first run of each is the warm-up.
		[ $i -gt 0 ] || { : >"$out.tolvane"; : >"$out.reference"; }
	done
	limit=$update_limit
	# GNU time's peak RSS is the largest of the process and the children
	# it waited for: under the real framework a make's own is the larger,
	# so the limit is what the reference's makes took, and 8 MiB.
	if [ -n "${update_rss_of_make:-}" ]; then
		limit=$(( $(cat "$out.ref-rss") * 1024 + 8 * 1048576 ))
		[ "$limit" -ge "$update_limit" ] || limit=$update_limit
	fi
	row "$label" "$(best_ms "$out.tolvane")" "$(best_ms "$out.reference")" \
	    "$update_target" "$(cat "$out.rss")" "$limit"
}
update_target=1.1
if [ "$rows" != realports ]; then
update_row "scratch, 400 burners, j$cores" "$cores" "$burn/bin" \
    "$burn/ports" "$burn/calls"
update_row "scratch, 400 burners, j unset" "" "$burn/bin" "$burn/ports" \
    "$burn/calls"
gen_env="MAKESYSPATH=$gen/Tools/mk PORTSDIR=$gen"
update_row "scratch, stand-in bmake, j$cores" "$cores" "$work/bmake-bin" \
    "$gen" "$gen/calls" $gen_env
update_row "scratch, stand-in bmake, j unset" "" "$work/bmake-bin" "$gen" \
    "$gen/calls" $gen_env
fi

# The real-ports sample (the real framework of 2023, 297 ports, 330 INDEX
# lines) under bmake as FreeBSD's make, every flavor included. The
# reference runs the commands tolvane runs: one show-plist per port
# directory; for a directory with several INDEX lines, that one asks for
# the port's names, and one more per other flavor, with FLAVOR=<flavor>.
# The sample is a partial tree (py-setuptools' py38 and py310 flavors read
# ports it lacks): the framework's own guard for partial checkouts,
# _PORTS_ENV_CHECK, lets every flavor be read, on both sides.
sample=$work/realports
if [ ! -f "$sample/tree/INDEX-13" ]; then
	sh "$root/tests/realports/unpack-sample.sh" \
	    "$root/../shared/data/realports-sample" "$sample" >&2
fi
sample_env="_PORTS_ENV_CHECK=1 MAKEFLAGS="
cut -d'|' -f2 "$sample/tree/INDEX-13" | awk '{ n[$0]++; if (n[$0] == 1) order[++k] = $0 }
    END { for (i = 1; i <= k; i++) print n[order[i]], order[i] }' |
while read -r lines dir; do
	head="-C $dir -f $dir/Makefile -f $datadir/Makefile"
	if [ "$lines" -eq 1 ]; then
		echo "$head show-plist"
		continue
	fi
	echo "$head TOLVANE_NAMES=yes show-plist"
	flavors=$(env $sample_env PATH="$sample/bin:$PATH" make -C "$dir" -V FLAVORS)
	for f in ${flavors#* }; do
		[ "$f" = "${flavors%% *}" ] || echo "$head TOLVANE_NAMES=yes FLAVOR=$f show-plist"
	done
done >"$sample/calls"
update_target=1.15 update_rss_of_make=yes
update_row "scratch, real sample, j$cores" "$cores" "$sample/bin" \
    "$sample/tree" "$sample/calls" $sample_env
fi

echo
if [ "$rows" = shared ]; then
	echo "tolvane, $(nproc) cores, $(uname -sr); refreshes of lines sharing paths: medians in ms of 5 runs"
elif [ -n "$sizes" ]; then
	echo "tolvane $(sed -n 's/^project(tolvane VERSION \([^ ]*\).*/\1/p' \
	    "$root/CMakeLists.txt"), $(nproc) cores, $(uname -sr); real store: $ports ports," \
	    "$(wc -l <"$real/plist" | tr -d ' ') plist lines; medians in ms of $runs runs" \
	    "(refresh: 5 at 1x, 3 at 10x; updates from scratch against xargs: best of 5 by turns)"
else
	echo "tolvane, $(nproc) cores, $(uname -sr); updates from scratch: best of 5 runs by turns, in ms"
fi
printf "%-34s %9s %9s %6s %6s %8s %8s\n" query tolvane reference ratio target \
    "RSS MiB" "limit"
cat "$table"
[ "$rows" = all ] || exit 0
echo "$refresh_ms" | awk '{
	ratio = $2 / $1
	printf "%-34s %9.1f %9.1f %6.2f %6s %8s %8s  %s\n", "refresh, 10x ports / 1x ports",
	    $2, $1, ratio, "<=12", "", "", ratio <= 12 ? "ok" : "MISSED"
}'
echo "$scratch_ms" | awk -v jobs=$par -v ports="$gen_ports" '{
	speedup = $1 / $2
	label = sprintf("scratch update, %d ports,", ports)
	target = ">=" (0.6 * jobs)
	verdict = (speedup >= 0.6 * jobs) ? "ok" : "MISSED"
	printf "%-34s %9.1f %9.1f %6.2f %6s %8s %8s  %s\n", label " j" jobs "/j1",
	    $2, $1, speedup, target, "", "", verdict
}'
