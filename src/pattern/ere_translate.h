// The translation of a parsed POSIX extended expression (ere_tree.h) into
// the syntax of the automaton (RE2's, over Latin-1 bytes), for the patterns
// whose meaning POSIX fixes and both C libraries read alike in the C locale:
// plain and escaped characters, ".", bracket expressions with ranges of
// ASCII bytes and character classes, anchors, groups, alternation, and one
// repetition ("*", "+", "?" or an interval up to 255) on an atom. Every
// other construct (a back-reference or other escape, an equivalence class or
// collating element, an empty group or alternative, a repetition with
// nothing or a repetition before it, a "{" that opens no interval, a stray
// ")", an anchor repeated or in a repeated group) is left to regexec.
// Letters are folded by the tree, ASCII ones only, as REG_ICASE does in the
// C locale.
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
