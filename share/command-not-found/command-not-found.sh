#!/bin/sh
# Tells which ports install a command that the shell did not find; the
# command-not-found hooks of bash, zsh and fish run it with the command's
# name:
#
#   command-not-found.sh name
#
# A port has the command when its packing list holds bin/<name> or
# sbin/<name> (relative to the port's prefix), or the absolute path of
# <name> in a directory of the system's usual PATH: /bin, /sbin, /usr/bin,
# /usr/sbin, /usr/local/bin or /usr/local/sbin. For each such port (five at
# most, then how many more and the command that lists them all) it prints
# on standard error
#
#   <name>: not found; <origin> has it: pkg install <package>
#
# and exits 0. It prints nothing and exits 1 when no port has it, when
# tolvane is not on the PATH or its search fails (no store), and for a name
# that holds a "/" or a newline. The name is searched as the text it is:
# every character that is special in a regular expression is escaped.
name=$1
case $name in
'' | */* | *'
'*) exit 1 ;;
esac
command -v tolvane >/dev/null 2>&1 || exit 1

# A name of plain characters, as most are, stands as it is: no sed to start.
case $name in
*[][\\.\(\)*+?{}\|^\$]*)
	escaped=$(printf '%s\n' "$name" | sed 's/[][\\.()*+?{}|^$]/\\&/g') ;;
*) escaped=$name ;;
esac
pattern="^((/usr(/local)?)?/)?s?bin/$escaped\$"
found=$(tolvane -t -o origin,pkg -f "$pattern" 2>/dev/null) || exit 1
[ -n "$found" ] || exit 1

tab=$(printf '\t')
shown=0 more=0
while IFS=$tab read -r origin package; do
	if [ $shown -lt 5 ]; then
		printf '%s: not found; %s has it: pkg install %s\n' \
		    "$name" "$origin" "$package" >&2
		shown=$((shown + 1))
	else
		more=$((more + 1))
	fi
done <<END
$found
END
if [ $more -gt 0 ]; then
	# The pattern quoted for the shell, to be pasted as it stands.
	quoted=$(printf '%s\n' "$pattern" | sed "s/'/'\\\\''/g")
	printf "%s: and %d more; all of them: tolvane -t -o origin,pkg -f '%s'\n" \
	    "$name" $more "$quoted" >&2
fi
exit 0
