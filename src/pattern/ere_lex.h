// The one reading of a POSIX extended expression's tokens, from which the
// pattern's syntax tree (ere_tree.h) is parsed.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What a token is.
enum class ere_kind : unsigned char {
	end,	   // the end of the pattern
	literal,   // a byte standing for itself: plain, or a special escaped
	escape,	   // a backslash and a byte that is not special
	backslash, // a backslash that ends the pattern
	any,	   // "."
	bracket,   // a bracket expression
	open,	   // "("
	close,	   // ")"
	alt,	   // "|"
	repeat,	   // "*", "+", "?" or an interval "{m}", "{m,}", "{m,n}"
	brace,	   // a "{" that opens no interval of those forms
	bol,	   // "^"
	eol,	   // "$"
};

// The upper bound of an interval without one.
inline constexpr unsigned ERE_UNBOUNDED = ~0u;

// One token: pattern[start, end) holds it.
struct ere_token {
	ere_kind kind;
	unsigned char c; // literal and escape: the byte
	bool closed;	 // bracket: ended by its "]", not the pattern's end
	bool collating;	 // bracket: holds a "[=x=]" or "[.x.]"
	size_t start, end;
	unsigned min, max; // repeat: the bounds, max ERE_UNBOUNDED for none
};

// Returns the token that begins at pattern[i].
ere_token ere_lex(const char *pattern, size_t i);

// Returns the index past the element "[:name:]", "[=x=]" or "[.x.]" that
// opens at pattern[i] (its first closing, as both C libraries read it), or 0.
size_t ere_element_end(const char *pattern, size_t i);

// Returns 1 when pattern[i] opens an element read by ere_element_end.
inline int
ere_element_opens(const char *pattern, size_t i)
{
	char c = pattern[i + 1];

	return pattern[i] == '[' && (c == ':' || c == '=' || c == '.');
}

// Returns 1 when set holds byte b.
inline int
ere_set_has(const uint64_t set[4], unsigned b)
{
	return (set[b >> 6] >> (b & 63)) & 1;
}

// Adds the bytes from first to last to set.
inline void
ere_set_add(uint64_t set[4], unsigned first, unsigned last)
{
	for (unsigned b = first; b <= last; b++)
		set[b >> 6] |= uint64_t {1} << (b & 63);
}

// Returns 1 when b is an ASCII letter.
inline int
ere_is_letter(unsigned b)
{
	return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

// Reads the list of the bracket expression that opens at pattern[i] into
// set, byte b bit b % 64 of set[b / 64] (negated as written, ASCII letters
// folded when icase is non-zero); returns 0 when it is left open or holds
// what the C libraries read each their own way.
int ere_bracket_set(const char *pattern, size_t i, int icase, uint64_t set[4]);
