#!/bin/sh
# The shell completions of tolvane in zsh, bash and fish: each script loads
# in its shell without a word on standard error, and completes the options,
# the output fields after -o, port paths after -L and -p, and names,
# categories and maintainers after -n, -c and -m, from a small store written
# for the test where this build's tolvane keeps its store: each offered as
# the pattern that selects it alone, escaped (plain after -Q), a port also
# by its directory name alone. Command lines are typed with the tab key
# into each shell on a pseudo-terminal (pty_complete.zsh): a word that
# several offers share the beginning of gets that beginning and never half
# of an escape, and the offers are listed as tolvane reads them.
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

# The store: two flavors of one port share a path, which is offered once;
# bonnie and bonnie++ share the beginning of their patterns up to a
# character that the shell escapes, ab+c and ab.c up to the backslash of
# an escape.
write_store() {
	rm -rf "$base"
	mkdir -p "$store"
	cat >"$store/index" <<'INDEX'
1|sudo-1.9.14p3|/usr/ports/security/sudo|/usr/local|Run commands as root|/usr/ports/security/sudo/pkg-descr|m@FreeBSD.org|security||||||
2|sudoscript-2.1.2_1|/usr/ports/security/sudoscript|/usr/local|Audited shell|/usr/ports/security/sudoscript/pkg-descr|m@FreeBSD.org|security||||||
3|py39-yaml-6.0|/usr/ports/devel/py-yaml|/usr/local|YAML parser|/usr/ports/devel/py-yaml/pkg-descr|python@FreeBSD.org|devel python||||||
4|py311-yaml-6.0|/usr/ports/devel/py-yaml|/usr/local|YAML parser|/usr/ports/devel/py-yaml/pkg-descr|python@FreeBSD.org|devel python||||||
5|bonnie++-2.0|/usr/ports/benchmarks/bonnie++|/usr/local|Disk benchmark|/usr/ports/benchmarks/bonnie++/pkg-descr|ann@example.org|benchmarks||||||
6|bonnie-1.0|/usr/ports/benchmarks/bonnie|/usr/local|Old disk benchmark|/usr/ports/benchmarks/bonnie/pkg-descr|ann@example.org|benchmarks||||||
7|ab+c-1.0|/usr/ports/misc/ab+c|/usr/local|Plus|/usr/ports/misc/ab+c/pkg-descr|ann@example.org|misc||||||
8|ab.c-1.0|/usr/ports/misc/ab.c|/usr/local|Dot|/usr/ports/misc/ab.c/pkg-descr|ann@example.org|misc||||||
INDEX
	printf '1|bin/sudo\n' >"$store/plist"
}

# bash, with bash-completion loaded as a login shell has it.
bash_load=$(bash --norc --noprofile -c '
	. /usr/share/bash-completion/bash_completion
	. "$1" && complete -p tolvane' _ "$scripts/tolvane" 2>&1) ||
	fail "bash: the script does not load: $bash_load"
expect "bash: registration" "complete -F _tolvane tolvane" "$bash_load"

# bash_complete <word>...: what the completion function gives readline for
# the last word on a second Tab (COMP_TYPE 63), which lists what it is
# given: several offers as tolvane reads them, or the one offer quoted for
# the line.
bash_complete() {
	bash --norc --noprofile -c '
		. "$1"
		shift
		compopt() { :; }
		COMP_WORDS=(tolvane "$@")
		COMP_CWORD=$#
		COMP_TYPE=63
		_tolvane
		printf "%s\n" "${COMPREPLY[*]}"' _ "$scripts/tolvane" "$@" 2>&1
}

all_options='-B -D -E -F -H -I -K -L -P -Q -R -S -V -W -X -b -c -f -h -i -j -k -m -n -o -p -t -u -v -w --'
write_store
# Cases: the words typed (as on the command line), then "|" and the words
# offered.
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
-L ''|/security/sudo$ /security/sudoscript$ /devel/py-yaml$ /benchmarks/bonnie\+\+$ /benchmarks/bonnie$ /misc/ab\+c$ /misc/ab\.c$
-L sec|/security/sudo$ /security/sudoscript$
-L /sec|/security/sudo$ /security/sudoscript$
-L security/sudos|/security/sudoscript\$
-L ben|/benchmarks/bonnie\+\+$ /benchmarks/bonnie$
-L bonn|/benchmarks/bonnie\+\+$ /benchmarks/bonnie$
-L bonnie+|/benchmarks/bonnie\\+\\+\$
-L sudos|/security/sudoscript\$
-L /benchmarks/bonnie\\\\+|/benchmarks/bonnie\\+\\+\$
-L "'/benchmarks/bonnie\+'"|/benchmarks/bonnie\+\+$
-Q -L ben|/benchmarks/bonnie++ /benchmarks/bonnie
-vQL bonnie+|/benchmarks/bonnie++
-p dev|/devel/py-yaml\$
-p py|/devel/py-yaml\$
-L /usr/ports/sec|/usr/ports/security/sudo$ /usr/ports/security/sudoscript$
-L /usr/ports/benchmarks/bonnie+|/usr/ports/benchmarks/bonnie\\+\\+\$
-vL sec|/security/sudo$ /security/sudoscript$
-n -o na|name=
-L x k|key=
-- -|
-n ''|^sudo-[0-9] ^sudoscript-[0-9] ^py39-yaml-[0-9] ^py311-yaml-[0-9] ^bonnie\+\+-[0-9] ^bonnie-[0-9] ^ab\+c-[0-9] ^ab\.c-[0-9]
-n sud|^sudo-[0-9] ^sudoscript-[0-9]
-n bonnie+|\^bonnie\\+\\+-\[0-9\]
-n '^sudos'|\^sudoscript-\[0-9\]
-n "'^py39-yaml-[0-9]'"|^py39-yaml-[0-9]
-Q -n bonnie+|bonnie++
-c ''|(^| )security( |$) (^| )devel( |$) (^| )python( |$) (^| )benchmarks( |$) (^| )misc( |$)
-c d|\(\^\|\ \)devel\(\ \|\$\)
-Q -c d|devel
-m py|\^python\@FreeBSD\\.org\$
-Q -m py|python\@FreeBSD.org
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

# Command lines typed into each shell on a pseudo-terminal, with the tab
# key; each result is the arguments tolvane got, joined by "|". A word
# left with a dangling backslash would take the next line into it.
# The shells keep their history and settings in a home of the test's own.
# pty_lines [-l] [-s set-up] <shell> <scripts dir> <keys>...
pty_lines() {
	mkdir -p "$work/home"
	HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
	    TERM=xterm timeout 60 zsh -f "$here/pty_complete.zsh" "$@" 2>&1
}
# tabs <text>: the text with each "\t" a Tab and each "^U" a control-U.
tabs() {
	printf '%s' "$1" | sed "s/\\\\t/$(printf '\t')/g; s/\\^U/$(printf '\025')/g"
}
# The cases of all three shells: the keys typed ("\t" for Tab), then "|"
# and the arguments tolvane gets; the one offer of a word is inserted
# whole and escaped for the shell, and a word that several offers begin
# with keeps its anchors.
pty_cases='-o na\t|-o|name
-o name,pa\t|-o|name,path
-o name,ra\t|-o|name,rawfiles
-o pkg,or\t|-o|pkg,origin
-L security/sudos\t|-L|/security/sudoscript$
-p dev\t|-p|/devel/py-yaml$
-p py\t|-p|/devel/py-yaml$
-L /usr/ports/d\t|-L|/usr/ports/devel/py-yaml$
-L bonnie+\t|-L|/benchmarks/bonnie\+\+$
-L sudos\t|-L|/security/sudoscript$
-Q -L bonnie+\t|-Q|-L|/benchmarks/bonnie++
-n bonnie+\t|-n|^bonnie\+\+-[0-9]
-n sudos\t|-n|^sudoscript-[0-9]
-n py39\t|-n|^py39-yaml-[0-9]
-c dev\t|-c|(^| )devel( |$)
-c pyt\t|-c|(^| )python( |$)
-m py\t|-m|^python@FreeBSD\.org$
-m ^python@FreeBSD\\.org\t|-m|^python@FreeBSD\.org$
-Q -m py\t|-Q|-m|python@FreeBSD.org
-n x na\t|-n|x|name=
-L /security/sudo\$\t|-L|/security/sudo$
-L /usr/ports/security/sudo\$\t|-L|/usr/ports/security/sudo$
-n \^sudo-\[0-9\]\t|-n|^sudo-[0-9]'
# A word with an "@" typed in it, which readline splits there: bash can
# replace only what follows, so the maintainer there is not anchored at
# its start.
at_cases_bash='-m python@F\t|-m|python@FreeBSD\.org$
-m python@\t|-m|python@FreeBSD\.org$
-m ann@ex\t|-m|ann@example\.org$'
at_cases='-m python@F\t|-m|^python@FreeBSD\.org$
-m ann@ex\t|-m|^ann@example\.org$'
# A word that opens a quote gets the offer fit to stand inside it.
quoted_cases="-L '/benchmarks/bonnie+\\t|-L|/benchmarks/bonnie\\+\\+\$
-L \"/benchmarks/bonnie+\\t|-L|/benchmarks/bonnie\\+\\+\$
-n \"sudos\\t|-n|^sudoscript-[0-9]
-c 'dev\\t|-c|(^| )devel( |$)"
# And those of bash and zsh, which insert the beginning that several offers
# share: never half of an escape, for the shell (bonnie\ for bonnie$ and
# bonnie\+\+$) or for tolvane (ab\ for ab\+c$ and ab\.c$), and nothing when
# it says no more than the word.
shared_cases='-L sec\t|-L|/security/sudo
-L bonn\t|-L|/benchmarks/bonnie
-L /benchmarks/bonnie\tZ|-L|/benchmarks/bonnieZ
-L /usr/ports/benchmarks/\tZ|-L|/usr/ports/benchmarks/bonnieZ
-n sud\t|-n|^sudo
-n bonnie\tZ|-n|^bonnieZ
-L ab\tZ|-L|/misc/abZ
-n ab\tZ|-n|^abZ'
# The beginning inserted in a quote that the word opens, which the user
# then closes.
open_quote_cases="-L 'bonn\\t'|-L|/benchmarks/bonnie
-L \"/benchmarks/bonnie\\t\"|-L|/benchmarks/bonnie"
# run_pty <what> <shell> <scripts dir> [-s set-up] <cases>: types each case
# into the shell and compares what tolvane got.
run_pty() {
	what=$1 shell=$2 dir=$3
	shift 3
	setup=:
	if [ "$1" = -s ]; then
		setup=$2
		shift 2
	fi
	printf '%s\n' "$1" | sed 's/|.*//' >"$work/keys"
	printf '%s\n' "$1" | sed 's/^[^|]*|//' >"$work/want"
	set --
	while IFS= read -r keys; do
		set -- "$@" "$(tabs "$keys")"
	done <"$work/keys"
	pty_lines -s "$setup" "$shell" "$dir" "$@" >"$work/got" ||
		fail "$what: the shell failed: $(cat "$work/got")"
	paste "$work/keys" "$work/want" "$work/got" |
	    while IFS='	' read -r keys want got; do
		[ "$want" = "$got" ] || echo "$what: tolvane $keys: expected [$want], got [$got]"
	done >"$work/diff"
	if [ -s "$work/diff" ]; then
		fail "$(cat "$work/diff")"
	fi
}

write_store
run_pty "zsh" zsh "$work/zsh" "$pty_cases
$at_cases
$quoted_cases
$shared_cases
$open_quote_cases"
# After the beginning, the next Tab lists and the one after starts the
# menu, each offer inserted whole.
run_pty "zsh: the menu" zsh "$work/zsh" '-L /benchmarks/bonnie\t\t|-L|/benchmarks/bonnie$
-L /benchmarks/bonnie\t\t\t|-L|/benchmarks/bonnie\+\+$'
run_pty "bash" bash "$scripts" "$pty_cases
$at_cases_bash
$quoted_cases
$shared_cases
$open_quote_cases"
# Readline set to list at once, or to complete from a menu.
run_pty "bash: show-all-if-ambiguous" bash "$scripts" \
    -s "bind 'set show-all-if-ambiguous on'" "$shared_cases"
run_pty "bash: menu-complete" bash "$scripts" -s "bind 'TAB: menu-complete'" \
    '-L /benchmarks/bonnie\t|-L|/benchmarks/bonnie$
-L /benchmarks/bonnie\t\t|-L|/benchmarks/bonnie\+\+$
-L bonnie+\t|-L|/benchmarks/bonnie\+\+$'
run_pty "fish" fish "$scripts" "$pty_cases
$at_cases
$quoted_cases"

# What each shell lists for an ambiguous word: the offers as tolvane reads
# them, no doubled backslashes. zsh lists nothing while keys wait, so the
# line pauses there, then is cleared (^U) and another one is run.
# listed <shell> <scripts dir> <keys>
listed() {
	got=$(pty_lines -l "$1" "$2" "$(tabs "$3")") || { fail "$1: listing failed: $got"; return; }
	for offer in '/benchmarks/bonnie$' '/benchmarks/bonnie\+\+$'; do
		case $got in
		*"$offer"*) ;;
		*) fail "$1: the list lacks $offer: $got" ;;
		esac
	done
	case $got in
	*'\\'*) fail "$1: the list doubles backslashes: $got" ;;
	esac
}
listed bash "$scripts" '-L /benchmarks/bonnie\t\t'
listed zsh "$work/zsh" '-L /benchmarks/bonnie\t<wait>^Utolvane listed'
listed fish "$scripts" '-L bonn\t<wait>^Utolvane listed'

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
# A port by its directory name alone, each with its comment.
expect "fish: -L bonn" '/benchmarks/bonnie$	Old disk benchmark /benchmarks/bonnie\+\+$	Disk benchmark' \
    "$(fish_complete '-L bonn' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
expect "fish: -p /usr/ports/d" '/usr/ports/devel/py-yaml$' \
    "$(fish_complete '-p /usr/ports/d' | cut -f 1)"
# Each port path with the port's comment.
expect "fish: -L security/sudos" '/security/sudoscript$	Audited shell' \
    "$(fish_complete '-L security/sudos')"
expect "fish: -L bonnie+" '/benchmarks/bonnie\+\+$' "$(fish_complete '-L bonnie+' | cut -f 1)"
expect "fish: -L bonnie\\\\+" '/benchmarks/bonnie\+\+$' "$(fish_complete '-L bonnie\\\\+' | cut -f 1)"
expect "fish: -Q -L bonnie+" '/benchmarks/bonnie++' "$(fish_complete '-Q -L bonnie+' | cut -f 1)"
expect "fish: -c d" '(^| )devel( |$)' "$(fish_complete '-c d' | cut -f 1)"
expect "fish: -m py" '^python@FreeBSD\.org$' "$(fish_complete '-m py' | cut -f 1)"
expect "fish: -n bonnie+" '^bonnie\+\+-[0-9]' "$(fish_complete '-n bonnie+' | cut -f 1)"
expect "fish: -n sud" '^sudo-[0-9] ^sudoscript-[0-9]' \
    "$(fish_complete '-n sud' | cut -f 1 | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
# Every option, each with a meaning.
fish_options=$(fish_complete '-' | awk -F'\t' '$2 != "" { print $1 }' | LC_ALL=C sort | tr '\n' ' ')
expect "fish: options with a meaning" "$(printf '%s\n' $all_options | grep -v '^--$' | LC_ALL=C sort | tr '\n' ' ')" "$fish_options"

if [ "$failures" -ne 0 ]; then
	echo "$failures failures" >&2
	exit 1
fi
echo "completions: zsh, bash and fish pass"
