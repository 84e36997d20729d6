#include <string.h>

#include "pattern/ere_lex.h"

// The characters that are special in an extended expression; escaped, each
// stands for itself.
static constexpr char ERE_SPECIALS[] = ".[]\\()*+?{}|^$";

size_t
ere_element_end(const char *pattern, size_t i)
{
	const char close[] = {pattern[i + 1], ']', '\0'};
	const char *end = strstr(pattern + i + 2, close);

	return end == nullptr ? 0 : static_cast<size_t>(end - pattern) + 2;
}

// A character class of the C locale: its name and the byte ranges it holds.
struct char_class {
	const char *name;
	unsigned char ranges[4][2];
	int nranges;
	int cased; // upper or lower, left to regexec under REG_ICASE
};

static constexpr char_class CLASSES[] = {
    {"alpha", {{'A', 'Z'}, {'a', 'z'}}, 2, 0},
    {"digit", {{'0', '9'}}, 1, 0},
    {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}, 3, 0},
    {"upper", {{'A', 'Z'}}, 1, 1},
    {"lower", {{'a', 'z'}}, 1, 1},
    {"space", {{'\t', '\r'}, {' ', ' '}}, 2, 0},
    {"blank", {{'\t', '\t'}, {' ', ' '}}, 2, 0},
    {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}, 4, 0},
    {"print", {{' ', '~'}}, 1, 0},
    {"graph", {{'!', '~'}}, 1, 0},
    {"cntrl", {{0, 0x1f}, {0x7f, 0x7f}}, 2, 0},
    {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}, 3, 0},
};

// Adds the class of name, of length bytes, to set; returns 0 when it is no
// class the tree reads.
static int
add_class(uint64_t set[4], const char *name, size_t length, int icase)
{
	for (const char_class &cls : CLASSES) {
		if (strlen(cls.name) != length
		    || memcmp(cls.name, name, length) != 0)
			continue;
		if (icase && cls.cased)
			return 0;
		for (int r = 0; r < cls.nranges; r++)
			ere_set_add(set, cls.ranges[r][0], cls.ranges[r][1]);
		return 1;
	}
	return 0;
}

// Returns 1 when the range from first to last is read alike under REG_ICASE
// by both C libraries: all small letters, all capitals, or no letter.
static int
range_folds_plainly(unsigned first, unsigned last)
{
	if ((first >= 'a' && last <= 'z') || (first >= 'A' && last <= 'Z'))
		return 1;
	for (unsigned b = first; b <= last; b++)
		if (ere_is_letter(b))
			return 0;
	return 1;
}

// Walks the bracket expression that opens at pattern[i], setting token to
// it and reading its list into set (negated as written, letters folded under
// icase); returns 0 when it is left open or holds what the C libraries read
// each their own way: collation beyond ASCII, an element, a range from or to
// a class.
static int
walk_bracket(
    const char *pattern, size_t i, int icase, ere_token *token, uint64_t set[4])
{
	size_t j = i + 1;
	int negate = pattern[j] == '^', readable = 1;

	j += negate;
	// A "]" first in the list is a member; a "-" before the last "]" too.
	for (size_t first = j;
	     pattern[j] != '\0' && (pattern[j] != ']' || j == first);) {
		if (ere_element_opens(pattern, j)) {
			size_t close = ere_element_end(pattern, j);
			if (close == 0)
				break;
			if (pattern[j + 1] != ':')
				token->collating = true;
			if (pattern[j + 1] != ':'
			    || !add_class(
				set, pattern + j + 2, close - j - 4, icase))
				readable = 0;
			j = close;
			// A class cannot begin a range.
			if (pattern[j] == '-' && pattern[j + 1] != ']')
				readable = 0;
			continue;
		}
		unsigned lo = static_cast<unsigned char>(pattern[j++]), hi = lo;
		if (pattern[j] == '-' && pattern[j + 1] != ']'
		    && pattern[j + 1] != '\0') {
			if (ere_element_opens(pattern, j + 1)) {
				readable = 0;
				continue;
			}
			hi = static_cast<unsigned char>(pattern[j + 1]);
			j += 2;
			if (lo > hi || hi > 0x7f
			    || (icase && !range_folds_plainly(lo, hi)))
				readable = 0;
			// A range ending where another begins: "a-c-e".
			if (pattern[j] == '-' && pattern[j + 1] != ']')
				readable = 0;
		}
		ere_set_add(set, lo, hi);
	}
	token->kind = ere_kind::bracket;
	token->closed = pattern[j] == ']';
	token->end = token->closed ? j + 1 : i + strlen(pattern + i);
	for (unsigned b = 'A'; icase && b <= 'Z'; b++) {
		if (ere_set_has(set, b) || ere_set_has(set, b | 0x20)) {
			ere_set_add(set, b, b);
			ere_set_add(set, b | 0x20, b | 0x20);
		}
	}
	for (int w = 0; negate && w < 4; w++)
		set[w] = ~set[w];
	return readable && token->closed;
}

int
ere_bracket_set(const char *pattern, size_t i, int icase, uint64_t set[4])
{
	ere_token token = {};

	return walk_bracket(pattern, i, icase, &token, set);
}

// Reads the decimal number at pattern[*i], moving *i past it; a number too
// large for unsigned is ERE_UNBOUNDED - 1, larger than any library takes.
static unsigned
read_bound(const char *pattern, size_t *i)
{
	unsigned long value = 0;

	while (pattern[*i] >= '0' && pattern[*i] <= '9') {
		if (value < ERE_UNBOUNDED)
			value = value * 10
			    + static_cast<unsigned>(pattern[*i] - '0');
		(*i)++;
	}
	return value < ERE_UNBOUNDED ? static_cast<unsigned>(value)
				     : ERE_UNBOUNDED - 1;
}

// Sets token to the interval that opens at pattern[i], or to a brace when
// it is not one.
static void
lex_interval(const char *pattern, size_t i, ere_token *token)
{
	size_t j = i + 1;

	token->kind = ere_kind::brace;
	token->end = i + 1;
	if (pattern[j] < '0' || pattern[j] > '9')
		return;
	token->min = token->max = read_bound(pattern, &j);
	if (pattern[j] == ',') {
		j++;
		token->max = pattern[j] >= '0' && pattern[j] <= '9'
		    ? read_bound(pattern, &j)
		    : ERE_UNBOUNDED;
	}
	if (pattern[j] != '}')
		return;
	token->kind = ere_kind::repeat;
	token->end = j + 1;
}

ere_token
ere_lex(const char *pattern, size_t i)
{
	ere_token token = {ere_kind::literal, 0, false, false, i, i + 1, 0, 0};
	unsigned char c = static_cast<unsigned char>(pattern[i]);
	uint64_t scratch[4] = {};

	token.c = c;
	switch (c) {
	case '\0':
		token.kind = ere_kind::end;
		token.end = i;
		break;
	case '\\':
		token.c = static_cast<unsigned char>(pattern[i + 1]);
		if (token.c == '\0') {
			token.kind = ere_kind::backslash;
			break;
		}
		token.end = i + 2;
		if (strchr(ERE_SPECIALS, token.c) == nullptr)
			token.kind = ere_kind::escape;
		break;
	case '.':
		token.kind = ere_kind::any;
		break;
	case '[':
		walk_bracket(pattern, i, 0, &token, scratch);
		break;
	case '(':
		token.kind = ere_kind::open;
		break;
	case ')':
		token.kind = ere_kind::close;
		break;
	case '|':
		token.kind = ere_kind::alt;
		break;
	case '*':
	case '+':
	case '?':
		token.kind = ere_kind::repeat;
		token.min = c == '+' ? 1 : 0;
		token.max = c == '?' ? 1 : ERE_UNBOUNDED;
		break;
	case '{':
		lex_interval(pattern, i, &token);
		break;
	case '^':
		token.kind = ere_kind::bol;
		break;
	case '$':
		token.kind = ere_kind::eol;
		break;
	default:
		break;
	}
	return token;
}
