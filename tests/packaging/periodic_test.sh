#!/bin/sh
# The port's weekly periodic(8) script (packaging/freebsd/files/410.tolvane.in)
# under sh, with the prefix filled in as the framework's apply-slist does,
# against a stand-in tolvane and a stand-in of /etc/defaults/periodic.conf
# whose source_periodic_confs reads the test's periodic.conf: enabled, it
# runs tolvane -u with weekly_tolvane_flags (-K unless set) and prints
# nothing when that succeeds; when it fails it prints what tolvane said and returns 3, which
# periodic never masks; disabled, or not configured, it does nothing.
#
# Usage: periodic_test.sh <source dir> <work dir>
set -eu

src=$1
work=$2
failures=0

fail() {
	echo "FAIL: $*" >&2
	failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/prefix/bin"
work=$(cd "$work" && pwd)
script=$work/410.tolvane
sed -e "s|%%PREFIX%%|$work/prefix|g" \
    -e "s|/etc/defaults/periodic.conf|$work/defaults|g" \
    "$src/packaging/freebsd/files/410.tolvane.in" >"$script"
! grep -q '%%' "$script" || fail "placeholders other than PREFIX: $(grep '%%' "$script")"

# The stand-in tolvane records its arguments and ends as the case says.
cat >"$work/tolvane" <<'FAKE'
#!/bin/sh
echo "$*" >"$FAKE_CALLS"
[ -z "$FAKE_SAYS" ] || echo "$FAKE_SAYS" >&2
exit "$FAKE_STATUS"
FAKE
chmod +x "$work/tolvane"
cat >"$work/defaults" <<DEFAULTS
source_periodic_confs() {
	[ -r "$work/periodic.conf" ] && . "$work/periodic.conf"
}
DEFAULTS

# Cases, "|"-separated: the periodic.conf lines ("-" for none, ";" between
# lines), whether tolvane is installed, its status and what it says on
# standard error, then the status expected of the script, the arguments
# tolvane is expected to get ("-" when it must not run), and what the
# script is expected to print ("" for nothing; otherwise text its output
# must hold).
while IFS='|' read -r conf installed status says rc args prints; do
	rm -f "$work/calls" "$work/periodic.conf" "$work/prefix/bin/tolvane"
	[ "$conf" = - ] || printf '%s\n' "$conf" | tr ';' '\n' >"$work/periodic.conf"
	[ "$installed" = no ] || cp "$work/tolvane" "$work/prefix/bin/tolvane"
	got_rc=0
	out=$(FAKE_CALLS=$work/calls FAKE_STATUS=$status FAKE_SAYS=$says sh "$script" 2>&1) ||
		got_rc=$?
	what="periodic.conf [$conf], tolvane ${installed}, status $status"
	[ "$got_rc" = "$rc" ] || fail "$what: status $got_rc, expected $rc; said [$out]"
	if [ "$args" = - ]; then
		[ ! -e "$work/calls" ] || fail "$what: tolvane ran: $(cat "$work/calls")"
	else
		[ "$(cat "$work/calls" 2>/dev/null)" = "$args" ] ||
			fail "$what: tolvane got [$(cat "$work/calls" 2>/dev/null)], expected [$args]"
	fi
	if [ -z "$prints" ]; then
		[ -z "$out" ] || fail "$what: not silent: [$out]"
	else
		case $out in
		*"$prints"*) ;;
		*) fail "$what: said [$out], expected it to hold [$prints]" ;;
		esac
	fi
done <<'CASES'
weekly_tolvane_enable="YES"|yes|0||0|-u -K|
weekly_tolvane_enable="yes"|yes|0|tolvane: a note|0|-u -K|
weekly_tolvane_enable="YES";weekly_tolvane_flags="-K -H /usr/local/poudriere/ports/default"|yes|0||0|-u -K -H /usr/local/poudriere/ports/default|
weekly_tolvane_enable="YES";weekly_tolvane_flags=""|yes|0||0|-u|
weekly_tolvane_enable="YES"|yes|66|tolvane: /usr/ports/INDEX-14: No such file or directory|3|-u -K|tolvane: /usr/ports/INDEX-14: No such file or directory
weekly_tolvane_enable="YES"|yes|1|tolvane: devel/broken: make show-plist failed|3|-u -K|tolvane: devel/broken: make show-plist failed
weekly_tolvane_enable="YES"|yes|75||3|-u -K|exited with status 75
weekly_tolvane_enable="YES"|no|0||2|-|bin/tolvane is missing
weekly_tolvane_enable="NO"|yes|0||0|-|
-|yes|0||0|-|
CASES

if [ "$failures" -ne 0 ]; then
	echo "$failures failures" >&2
	exit 1
fi
rm -rf "$work"
echo "periodic script: pass"
