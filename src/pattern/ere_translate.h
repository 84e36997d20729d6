// The translation of a parsed extended expression into RE2's syntax over
// Latin-1 bytes, for the patterns whose meaning POSIX fixes and both C
// libraries read alike in the C locale; every other is left to regexec.
#pragma once

#include <string>

#include "pattern/ere_tree.h"

// The largest bound of an interval the translation takes (RE_DUP_MAX on
// FreeBSD).
inline constexpr unsigned ERE_TRANSLATE_MAX_BOUND = 255;

// Returns 1 when the translation takes the pattern of tree, which nests no
// deeper than MAX_PATTERN_DEPTH, else 0.
int ere_takes(const ere_tree *tree);

// Sets *out to the pattern of tree, which the translation takes, in the
// automaton's syntax.
void ere_translate(const ere_tree *tree, std::string *out);

// Sets *out to an expression in the automaton's syntax that finds, in a run
// of stored lines ("id|file" and a newline), every line whose file (up to
// its first NUL) matches the pattern of tree, which the translation takes,
// and perhaps a few others.
void ere_translate_lines(const ere_tree *tree, std::string *out);
