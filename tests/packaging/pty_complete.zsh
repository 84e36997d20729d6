# Types command lines of tolvane into an interactive bash, zsh or fish on a
# pseudo-terminal, as a user would, tab keys and all, and prints for each
# line the arguments that tolvane got, joined by "|"; with -l before the
# shell, also what the shell printed before running it (the listed
# candidates), its escape sequences removed, behind "LIST:".
# A line may pause ("<wait>") for the shell to answer the keys before.
# A line whose last word is left open (a dangling backslash or quote) is
# ended by the next line, whose arguments then differ.
# -s runs a line of set-up first (bind or setopt).
# Usage: zsh -f pty_complete.zsh [-l] [-s line] bash|zsh|fish <directory of the scripts> <line>...
zmodload zsh/zpty || exit 1
setopt extendedglob
listing=0 setup=:
while [[ $1 == -[ls] ]]; do
	case $1 in
	-l) listing=1 ;;
	-s) setup=$2; shift ;;
	esac
	shift
done
shell=$1 dir=$2
shift 2
# A stand-in tolvane prints its arguments behind a marker; the marker is
# split here so that the echo of these lines does not hold it.
case $shell in
bash)
	zpty z bash --norc --noprofile -i || exit 1
	zpty -w z "PS1=''; PS2=''; bind 'set bell-style none';" \
	    ". ${(q)dir}/tolvane;" \
	    "tolvane() { local IFS='|'; printf '%s\\n' \"AR\"\"GS:\$*:END\"; }"
	;;
zsh)
	zpty z zsh -f -i || exit 1
	zpty -w z "PS1=''; PS2=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit;" \
	    "compinit -u -D; zstyle ':completion:*' list-prompt '';" \
	    "tolvane() { print -r -- \"AR\"\"GS:\${(j:|:)@}:END\" }"
	;;
fish)
	zpty z fish --no-config -i || exit 1
	zpty -w z "function fish_prompt; end; function fish_right_prompt; end;" \
	    "function fish_greeting; end; source ${(q)dir}/tolvane.fish;" \
	    "function tolvane; echo \"AR\"\"GS:\"(string join '|' -- \$argv)\":END\"; end"
	;;
*)
	exit 2
	;;
esac
# The set-up is done when the shell runs a first line.
zpty -w z "$setup; tolvane ready"
zpty -r z out '*ARGS:ready:END*' || exit 1
for line in "$@"; do
	# "<wait>" in a line: a pause there, so that the shell sees no keys
	# typed ahead (zsh lists no candidates while more keys wait).
	line="tolvane $line"
	while [[ $line == *'<wait>'* ]]; do
		zpty -w -n z "${line%%'<wait>'*}"
		line=${line#*'<wait>'}
		sleep 1
	done
	zpty -w -n z "$line"$'\n'
	zpty -r z out '*ARGS:*:END*' || exit 1
	if (( listing )); then
		before=${out%ARGS:*}
		# Escape sequences and carriage returns out.
		before=${before//$'\e'\[[0-9;?]#[A-Za-z]/}
		before=${before//$'\r'/}
		print -r -- "LIST:${before}"
	fi
	out=${out##*ARGS:}
	print -r -- "${out%%:END*}"
done
zpty -d z
