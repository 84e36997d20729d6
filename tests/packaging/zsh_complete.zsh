# Completes command lines of tolvane in an interactive zsh, as a user
# would with the tab key, and prints each completed line's arguments
# joined by "|".
# Usage: zsh -f zsh_complete.zsh <directory of _tolvane> <arguments>...
zmodload zsh/zpty || exit 1
dir=$1
shift
zpty z zsh -f -i || exit 1
# A stand-in tolvane prints its arguments behind a marker; the marker is
# split here so that the echo of this line does not hold it.
zpty -w z "PS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit;" \
    "compinit -u -D; zstyle ':completion:*' list-prompt '';" \
    "tolvane() { print -r -- \"AR\"\"GS:\${(j:|:)@}:END\" }"
for line in "$@"; do
	zpty -w -n z "tolvane $line"$'\t\n'
	zpty -r z out '*ARGS:*:END*' || exit 1
	out=${out##*ARGS:}
	print -r -- "${out%%:END*}"
done
zpty -d z
