// The translation of a POSIX extended expression into the syntax of the
// automaton (RE2's, over Latin-1 bytes), for the patterns whose meaning
// POSIX fixes and both C libraries read alike in the C locale: plain and
// escaped characters, ".", bracket expressions with ranges of ASCII bytes
// and character classes, anchors, groups, alternation, and one repetition
// ("*", "+", "?" or an interval up to 255) on an atom. Every other construct
// (a back-reference or other escape, an equivalence class or collating
// element, an empty group or alternative, a repetition with nothing or a
// repetition before it, a "{" that opens no interval, a stray ")", an anchor
// repeated or in a repeated group) is left to regexec. Letters are folded here,
// ASCII ones only, as REG_ICASE does in the C locale.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "pattern/ere_lex.h"

// The largest bound of an interval the translation takes (RE_DUP_MAX on
// FreeBSD).
inline constexpr unsigned ERE_TRANSLATE_MAX_BOUND = 255;

// The bytes a text must end with to match, when the pattern tells: each of
// its alternatives ends with "$" after what matches no empty text.
struct ere_last_bytes {
	int known;	  // 0: any text may match
	uint64_t bits[4]; // byte b is bit b % 64 of bits[b / 64]
};

// Sets *out to pattern, a POSIX extended expression that regcomp took, in
// the automaton's syntax, its ASCII letters matching in either case when
// icase is non-zero, and *last to the bytes a matching text ends with;
// returns 0 (and leaves *out and *last unspecified) when the pattern holds a
// construct left to regexec, else 1.
int ere_translate(
    const char *pattern, int icase, std::string *out, ere_last_bytes *last);

// Returns 1 when the translation takes pattern (as ere_translate), else 0.
int ere_takes(const char *pattern, int icase);

// Sets *out to an expression in the automaton's syntax that finds, in a run
// of stored lines ("id|file" and a newline), every line whose file (up to
// its first NUL) matches pattern, and perhaps a few others; returns 0 when
// the pattern holds a construct left to regexec, else 1.
int ere_translate_lines(const char *pattern, int icase, std::string *out);

// Sets bytes (byte b is bit b % 64 of bytes[b / 64]) to the bytes that
// *token of pattern takes, a literal, "." or a closed bracket expression
// (negated as written), ASCII letters in either case when icase is
// non-zero; returns 0 for another token or one the translation leaves to
// regexec, else 1.
int ere_atom_bytes(
    const char *pattern, const ere_token *token, int icase, uint64_t bytes[4]);

// Returns 1 when text, of length bytes, may match a pattern whose last
// bytes are last, else 0.
inline int
ere_may_end(const ere_last_bytes *last, const char *text, size_t length)
{
	if (!last->known)
		return 1;
	if (length == 0)
		return 0;
	unsigned char b = static_cast<unsigned char>(text[length - 1]);
	return (last->bits[b >> 6] >> (b & 63)) & 1;
}
