#!/bin/sh
# The command-not-found hooks of bash, zsh and fish, each sourced into its
# shell run without a terminal, on a command that is not found: the lines
# that name the ports having it, or else the shell's own message, on
# standard error, and status 127 in every case. First with a fake tolvane
# that prints given ports and logs the pattern it was asked for (the search
# the hook makes, and that a name's special characters are only text); then
# with this build's tolvane on a small store, where the pattern meets real
# packing-list entries.
#
# Usage: hooks_test.sh <data directory> <tolvane> <store base> <work dir>
set -eu

datadir=$1
tolvane=$2
base=$3
work=$4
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
mkdir -p "$work/fake" "$work/real" "$work/cwd" "$work/tools"
# The PATH's other directory holds only the tools the hooks and the fake
# tolvane run, so that no command of the tests is found there.
for tool in sh sed cat; do
	ln -s "$(command -v $tool)" "$work/tools/$tool"
done
sysdirs=$work/tools
bash=$(command -v bash) zsh=$(command -v zsh) fish=$(command -v fish)

# The fake tolvane: logs its arguments, one a line, and prints $work/found
# with the status in $work/status.
cat >"$work/fake/tolvane" <<FAKE
#!/bin/sh
printf '%s\n' "\$@" >"$work/args"
cat "$work/found"
exit \$(cat "$work/status")
FAKE
chmod +x "$work/fake/tolvane"

# run <shell> <path> <command name>: runs the name as a command in the
# shell with its hook sourced, in an empty directory; prints its standard
# error, then "status=" and the shell's status.
run() {
	rm -f "$work/args"
	set +e
	case $1 in
	bash) (cd "$work/cwd" && PATH=$2 "$bash" --norc --noprofile -c \
	    '. "$1"; "$2"' _ "$datadir/command-not-found.bash" "$3" \
	    2>"$work/err" >/dev/null) ;;
	zsh) (cd "$work/cwd" && PATH=$2 "$zsh" -f -c \
	    '. "$1"; "$2"' _ "$datadir/command-not-found.zsh" "$3" \
	    2>"$work/err" >/dev/null) ;;
	fish) (cd "$work/cwd" && PATH=$2 "$fish" --no-config -c \
	    'source $argv[1]; $argv[2]' "$datadir/command-not-found.fish" "$3" \
	    2>"$work/err" >/dev/null) ;;
	esac
	status=$?
	set -e
	# fish, without a terminal, follows the message with the place of the
	# command in the script: a line "fish: ", the script and a caret line.
	sed '/^fish: $/,$d' "$work/err"
	echo "status=$status"
}

# The shell's own message for a command it does not find.
usual() { # shell name
	case $1 in
	bash) echo "bash: $2: command not found" ;;
	zsh) echo "zsh: command not found: $2" ;;
	fish) (cd "$work/cwd" && PATH=$sysdirs "$fish" --no-config -c '$argv[1]' "$2" \
	    2>&1 >/dev/null | head -1) ;;
	esac
}

tab=$(printf '\t')
for shell in bash zsh fish; do
	# One port, and two flavors of one port.
	printf 'sysutils/htop\thtop\n' >"$work/found"
	echo 0 >"$work/status"
	expect "$shell: one port" "htop: not found; sysutils/htop has it: pkg install htop
status=127" "$(run $shell "$work/fake:$sysdirs" htop)"
	expect "$shell: the search" "-t
-o
origin,pkg
-f
^((/usr(/local)?)?/)?s?bin/htop\$" "$(cat "$work/args")"
	printf 'devel/py-yaml@py39\tpy39-yaml\ndevel/py-yaml\tpy311-yaml\n' >"$work/found"
	expect "$shell: flavors" "yq: not found; devel/py-yaml@py39 has it: pkg install py39-yaml
yq: not found; devel/py-yaml has it: pkg install py311-yaml
status=127" "$(run $shell "$work/fake:$sysdirs" yq)"

	# Five lines at most, then how many more and the command for all.
	: >"$work/found"
	for i in 1 2 3 4 5 6 7; do
		printf 'cat/p%s\tp%s\n' $i $i >>"$work/found"
	done
	expect "$shell: seven ports" "vi: not found; cat/p1 has it: pkg install p1
vi: not found; cat/p2 has it: pkg install p2
vi: not found; cat/p3 has it: pkg install p3
vi: not found; cat/p4 has it: pkg install p4
vi: not found; cat/p5 has it: pkg install p5
vi: and 2 more; all of them: tolvane -t -o origin,pkg -f '^((/usr(/local)?)?/)?s?bin/vi\$'
status=127" "$(run $shell "$work/fake:$sysdirs" vi)"

	# Names with the characters of patterns and of the shell: searched
	# as their text, printed as they are, and nothing run.
	for name in 'a.b' 'x*' "it's" 'g++' '[a]' '$(touch pwned)' 'a|b^c{2}\d'; do
		printf 'cat/q\tq\n' >"$work/found"
		expect "$shell: $name" "$name: not found; cat/q has it: pkg install q
status=127" "$(run $shell "$work/fake:$sysdirs" "$name")"
		escaped=$(printf '%s\n' "$name" | sed 's/[][\\.()*+?{}|^$]/\\&/g')
		expect "$shell: $name, the search" "^((/usr(/local)?)?/)?s?bin/$escaped\$" \
		    "$(sed -n 5p "$work/args")"
	done
	expect "$shell: nothing run" "" "$(ls "$work/cwd")"
	printf 'cat/p1\tp1\n' >"$work/found"
	for i in 2 3 4 5 6; do
		printf 'cat/p%s\tp%s\n' $i $i >>"$work/found"
	done
	expect "$shell: the command for all, quoted" "it's: and 1 more; all of them: tolvane -t -o origin,pkg -f '^((/usr(/local)?)?/)?s?bin/it'\\''s\$'" \
	    "$(run $shell "$work/fake:$sysdirs" "it's" | sed -n 6p)"

	# No port, a failing search (no store) and no tolvane: the shell's
	# own message, and nothing of the search's.
	: >"$work/found"
	expect "$shell: no port" "$(usual $shell htop)
status=127" "$(run $shell "$work/fake:$sysdirs" htop)"
	printf 'cat/p\tp\n' >"$work/found"
	echo 64 >"$work/status"
	expect "$shell: failing search" "$(usual $shell htop)
status=127" "$(run $shell "$work/fake:$sysdirs" htop)"
	echo 0 >"$work/status"
	expect "$shell: no tolvane" "$(usual $shell htop)
status=127" "$(run $shell "$sysdirs" htop)"
	expect "$shell: no tolvane, no search" "" "$(cat "$work/args" 2>/dev/null)"
done

# This build's tolvane on a store of its own: which entries give the
# command, and none but them.
release=$(uname -r)
digits=${release%%[!0-9]*}
[ -n "$digits" ] || digits=$release
store=$base/$digits-$(uname -m)
trap 'rm -rf "$base"' EXIT
rm -rf "$base"
mkdir -p "$store"
line() { # id name path
	printf '%s|%s|/usr/ports/%s|/usr/local|c|d|m@example.org|%s||||||\n' \
	    "$1" "$2" "$3" "${3%%/*}"
}
{
	line 1 htop-3.2.2_1 sysutils/htop
	line 2 foo-1.0 misc/foo
	line 3 bar-2.0 misc/bar
	line 4 linux-tools-1 emulators/linux-tools
	line 5 dots-1 misc/dots
	line 6 docs-1 misc/docs
} >"$store/index"
cat >"$store/plist" <<'PLIST'
1|bin/htop
1|share/man/man1/htop.1.gz
2|/usr/local/sbin/foo
3|sbin/foo
3|/bin/bar
4|/compat/linux/usr/bin/htop
4|/compat/linux/usr/bin/bar
5|bin/a.b
6|share/doc/bin/htop
6|bin/axb
PLIST
ln -s "$tolvane" "$work/real/tolvane"
cat >"$work/real/make" <<'MAKE'
#!/bin/sh
echo /usr/ports
MAKE
chmod +x "$work/real/make"
for shell in bash zsh fish; do
	expect "$shell: real, relative bin" "htop: not found; sysutils/htop has it: pkg install htop
status=127" "$(run $shell "$work/real:$sysdirs" htop)"
	expect "$shell: real, absolute and relative sbin" "foo: not found; misc/foo has it: pkg install foo
foo: not found; misc/bar has it: pkg install bar
status=127" "$(run $shell "$work/real:$sysdirs" foo)"
	expect "$shell: real, /bin" "bar: not found; misc/bar has it: pkg install bar
status=127" "$(run $shell "$work/real:$sysdirs" bar)"
	expect "$shell: real, a dot is a dot" "a.b: not found; misc/dots has it: pkg install dots
status=127" "$(run $shell "$work/real:$sysdirs" a.b)"
	expect "$shell: real, no such command" "$(usual $shell nope)
status=127" "$(run $shell "$work/real:$sysdirs" nope)"
done
rm -rf "$base"
for shell in bash zsh fish; do
	expect "$shell: real, no store" "$(usual $shell htop)
status=127" "$(run $shell "$work/real:$sysdirs" htop)"
done

if [ "$failures" -ne 0 ]; then
	echo "$failures failures" >&2
	exit 1
fi
echo "command-not-found hooks: bash, zsh and fish pass"
