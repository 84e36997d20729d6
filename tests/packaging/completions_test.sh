#!/bin/sh
# The shell completions of tolvane in zsh, bash and fish: each script loads
# in its shell without a word on standard error, and completes the options,
# the output fields after -o, and port paths after -L and -p from a small
# store written for the test where this build's tolvane keeps its store:
# port paths as anchored patterns with their special characters escaped
# (unescaped after -Q), and categories, maintainers and names after -c, -m
# and -n.
#
# Usage: completions_test.sh <dir of the configured scripts> <store base> <work dir>
set -eu

scripts=$1
base=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
failures=0

fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

# expect <what> <expected> <actual>
expect() {
	if [ "$2" != "$3" ]; then
		fail "$1: expected [$2], got [$3]"
	fi
}

rm -rf "$work"
mkdir -p "$work/zsh"
cp "$scripts/_tolvane" "$work/zsh/"

release=$(uname -r)
digits=${release%%[!0-9]*}
[ -n "$digits" ] || digits=$release
store=$base/$digits-$(uname -m)
trap 'rm -rf "$base"' EXIT

# The store: two flavors of one port share a path, which is offered once.
write_store() {
	rm -rf "$base"
	mkdir -p "$store"
	cat >"$store/index" <<'INDEX'
1|sudo-1.9.14p3|/usr/ports/security/sudo|/usr/local|Run commands as root|/usr/ports/security/sudo/pkg-descr|m@FreeBSD.org|security||||||
2|sudoscript-2.1.2_1|/usr/ports/security/sudoscript|/usr/local|Audited shell|/usr/ports/security/sudoscript/pkg-descr|m@FreeBSD.org|security||||||
3|py39-yaml-6.0|/usr/ports/devel/py-yaml|/usr/local|YAML parser|/usr/ports/devel/py-yaml/pkg-descr|python@FreeBSD.org|devel python||||||
4|py311-yaml-6.0|/usr/ports/devel/py-yaml|/usr/local|YAML parser|/usr/ports/devel/py-yaml/pkg-descr|python@FreeBSD.org|devel python||||||
5|bonnie++-2.0|/usr/ports/benchmarks/bonnie++|/usr/local|Disk benchmark|/usr/ports/benchmarks/bonnie++/pkg-descr|ann@example.org|benchmarks||||||
INDEX
	printf '1|bin/sudo\n' >"$store/plist"
}

# bash, with bash-completion loaded as a login shell has it.
bash_load=$(bash --norc --noprofile -c '
	. /usr/share/bash-completion/bash_completion
	. "$1" && complete -p tolvane' _ "$scripts/tolvane" 2>&1) ||
	fail "bash: the script does not load: $bash_load"
expect "bash: registration" "complete -F _tolvane tolvane" "$bash_load"

# bash_complete <word>...: the words bash offers for the last word.
bash_complete() {
	bash --norc --noprofile -c '
		. "$1"
		shift
		compopt() { :; }
		COMP_WORDS=(tolvane "$@")
		COMP_CWORD=$#
		_tolvane
		printf "%s\n" "${COMPREPLY[*]}"' _ "$scripts/tolvane" "$@" 2>&1
}

all_options='-B -D -E -F -H -I -K -L -P -Q -R -S -V -W -X -b -c -f -h -i -j -k -m -n -o -p -t -u -v -w --'
write_store
# Cases: the words typed, then "=>" and the words offered.
while IFS='|' read -r words offered; do
	expect "bash: tolvane $words" "$offered" "$(eval bash_complete $words)"
done <<'CASES'
-o na|name
-o ''|name path info maint cat fdep edep pdep bdep rdep www rawfiles pkg version origin
-o name,p|name,path name,pdep name,pkg
-o pkg,v|pkg,version
-o name,or|name,origin
-o name,path,r|name,path,rdep name,path,rawfiles
-o nope|
-L ''|/security/sudo\$ /security/sudoscript\$ /devel/py-yaml\$ /benchmarks/bonnie\\+\\+\$
-L sec|/security/sudo\$ /security/sudoscript\$
-L /sec|/security/sudo\$ /security/sudoscript\$
-L security/sudos|/security/sudoscript\$
-L ben|/benchmarks/bonnie\\+\\+\$
-L /benchmarks/bonnie\\+|/benchmarks/bonnie\\+\\+\$
-Q -L ben|/benchmarks/bonnie++
-vQL ben|/benchmarks/bonnie++
-p dev|/devel/py-yaml\$
-L /usr/ports/sec|/usr/ports/security/sudo\$ /usr/ports/security/sudoscript\$
-L /usr/ports/benchmarks/|/usr/ports/benchmarks/bonnie\\+\\+\$
-vL sec|/security/sudo\$ /security/sudoscript\$
-n -o na|name=
-L x k|key=
-- -|
-n ''|sudo sudoscript py39-yaml py311-yaml bonnie\\+\\+
-n bon|bonnie\\+\\+
-Q -n bon|bonnie++
-c ''|security devel python benchmarks
-c d|devel
-m py|python@FreeBSD\\.org
-Q -m py|python@FreeBSD.org
-H /us|/usr
-W /us|/usr
-|-B -D -E -F -H -I -K -L -P -Q -R -S -V -W -X -b -c -f -h -i -j -k -m -n -o -p -t -u -v -w --
''|-B -D -E -F -H -I -K -L -P -Q -R -S -V -W -X -b -c -f -h -i -j -k -m -n -o -p -t -u -v -w -- name= key=
-v ''|-B -D -E -F -H -I -K -L -P -Q -R -S -V -W -X -b -c -f -h -i -j -k -m -n -o -p -t -u -v -w -- name= key=
na|name=
CASES
rm -rf "$base"
expect "bash: -L without a store" "" "$(bash_complete -L '')"

# zsh: compinit finds the function for tolvane, and it loads.
zsh_load=$(zsh -f -c '
	fpath=("$1" $fpath)
	autoload -Uz compinit && compinit -u -D
	print -r -- $_comps[tolvane]
	autoload -Uz +X _tolvane' _ "$work/zsh" 2>&1) ||
	fail "zsh: the function does not load: $zsh_load"
expect "zsh: registration" "_tolvane" "$zsh_load"

# zsh completes whole command lines in an interactive shell; each result
# is the line's arguments joined by "|".
write_store
zsh_lines=$(timeout 60 zsh -f "$here/zsh_complete.zsh" "$work/zsh" \
    '-o na' '-o name,pa' '-o name,ra' '-o pkg,or' '-L sec' '-L security/sudos' \
    '-p dev' '-L /usr/ports/d' '-L ben' '-Q -L ben' '-c d' '-m py' \
    '-n bon' '-n x na' 2>&1) || fail "zsh: completion failed: $zsh_lines"
expect "zsh: completed lines" "-o|name
-o|name,path
-o|name,rawfiles
-o|pkg,origin
-L|/security/sudo
-L|/security/sudoscript\$
-p|/devel/py-yaml\$
-L|/usr/ports/devel/py-yaml\$
-L|/benchmarks/bonnie\\+\\+\$
-Q|-L|/benchmarks/bonnie++
-c|devel
-m|python@FreeBSD\\.org
-n|bonnie\\+\\+
-n|x|name=" "$zsh_lines"

# fish: the script loads, and complete -C lists what fish would offer, each
# with its description.
fish_load=$(fish --no-config -c 'source $argv[1]' "$scripts/tolvane.fish" 2>&1) ||
	fail "fish: the script does not load: $fish_load"
expect "fish: load" "" "$fish_load"

fish_complete() {
	fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
	    "$scripts/tolvane.fish" "tolvane $1" 2>&1
}
expect "fish: -o na" "name	package name" "$(fish_complete '-o na')"
expect "fish: -o name,ra" "name,rawfiles	only the matching packing list files, one per line" \
    "$(fish_complete '-o name,ra')"
expect "fish: -o pkg,or" "pkg,origin	origin, with @flavor for a flavor that is not the default" \
    "$(fish_complete '-o pkg,or')"
expect "fish: -L sec" '/security/sudo$ /security/sudoscript$' \
    "$(fish_complete '-L sec' | cut -f 1 | sort | tr '\n' ' ' | sed 's/ $//')"
expect "fish: -p /usr/ports/d" '/usr/ports/devel/py-yaml$' \
    "$(fish_complete '-p /usr/ports/d' | cut -f 1)"
# Each port path with the port's comment.
expect "fish: -L security/sudos" '/security/sudoscript$	Audited shell' \
    "$(fish_complete '-L security/sudos')"
expect "fish: -L ben" '/benchmarks/bonnie\+\+$' "$(fish_complete '-L ben' | cut -f 1)"
expect "fish: -Q -L ben" '/benchmarks/bonnie++' "$(fish_complete '-Q -L ben' | cut -f 1)"
expect "fish: -c d" 'devel' "$(fish_complete '-c d' | cut -f 1)"
expect "fish: -m py" 'python@FreeBSD\.org' "$(fish_complete '-m py' | cut -f 1)"
expect "fish: -n bon" 'bonnie\+\+' "$(fish_complete '-n bon' | cut -f 1)"
# Every option, each with a meaning.
fish_options=$(fish_complete '-' | awk -F'\t' '$2 != "" { print $1 }' | LC_ALL=C sort | tr '\n' ' ')
expect "fish: options with a meaning" "$(printf '%s\n' $all_options | grep -v '^--$' | LC_ALL=C sort | tr '\n' ' ')" "$fish_options"

if [ "$failures" -ne 0 ]; then
	echo "$failures failures" >&2
	exit 1
fi
echo "completions: zsh, bash and fish pass"
