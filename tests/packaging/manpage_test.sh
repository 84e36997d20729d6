#!/bin/sh
# The manual: mandoc -Tlint has nothing to say, down to its style notes
# (but for the references to manuals that this machine lacks, such as
# ports(7) or pkg(8) off FreeBSD), and its SYNOPSIS names every option that
# the usage text of the built tolvane names, and -h.
#
# Usage: manpage_test.sh <mandoc> <tolvane.1> <tolvane> <work dir>
set -eu

mandoc=$1
manual=$2
tolvane=$3
work=$4
failures=0

fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin"

lint=$("$mandoc" -Tlint -W style "$manual" 2>&1 |
    grep -v -e 'referenced manual not found' -e 'mandoc\.db' || true)
[ -z "$lint" ] || fail "mandoc -Tlint: $lint"

# The options of the usage text; every run of tolvane asks make for the
# ports directory first, which a stand-in answers.
printf '#!/bin/sh\necho /usr/ports\n' >"$work/bin/make"
chmod +x "$work/bin/make"
usage=$(PATH=$work/bin:$PATH "$tolvane" -h 2>&1 || true)
options=$(printf '%s\n' "$usage" | grep -o -- '-[A-Za-z]\{1,\}' | sed 's/^-//' |
    fold -w 1 | sort -u | tr -d '\n')
[ -n "$options" ] || fail "no options in the usage text: $usage"

# The rendered text without its overstrikes (a character, a backspace).
bs=$(printf '\b')
synopsis=$("$mandoc" -Tascii "$manual" | sed "s/.$bs//g" |
    sed -n '/^SYNOPSIS/,/^DESCRIPTION/p')
named=$(printf '%s\n' "$synopsis" | grep -o -- '-[A-Za-z]\{1,\}' | sed 's/^-//' |
    fold -w 1 | sort -u | tr -d '\n')
for letter in $(printf '%sh\n' "$options" | fold -w 1); do
	case $named in
	*"$letter"*) ;;
	*) fail "SYNOPSIS lacks -$letter: $synopsis" ;;
	esac
done
# Each form of the usage text is a form of SYNOPSIS.
for form in '-u' '-L path' '-V' '-h'; do
	printf '%s\n' "$synopsis" | grep -q -- "tolvane .*$form" ||
		fail "SYNOPSIS has no form with $form"
done

if [ "$failures" -ne 0 ]; then
	echo "$failures failures" >&2
	exit 1
fi
rm -rf "$work"
echo "manual: lint clean, SYNOPSIS complete"
