#include <string.h>

#include "pattern/ere_tree.h"

// Adds the bytes from first to last to set.
static void
set_add(uint64_t set[4], unsigned first, unsigned last)
{
	for (unsigned b = first; b <= last; b++)
		set[b >> 6] |= uint64_t {1} << (b & 63);
}

// Returns 1 when b is an ASCII letter.
static int
is_letter(unsigned b)
{
	return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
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
			set_add(set, cls.ranges[r][0], cls.ranges[r][1]);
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
		if (is_letter(b))
			return 0;
	return 1;
}

// Reads the list of the bracket expression pattern[start, end), which is
// closed, into set (negated as written, letters folded under icase);
// returns 0 when it holds what the C libraries read each their own way:
// collation beyond ASCII, an element, a range from or to a class.
static int
read_bracket(
    const char *pattern, size_t start, size_t end, int icase, uint64_t set[4])
{
	size_t j = start + 1, last = end - 1; // pattern[last] is the "]"
	int negate = pattern[j] == '^';

	j += negate;
	// The lexer found the end: a "]" before it is the first member.
	while (j < last) {
		if (ere_element_opens(pattern, j)) {
			size_t close = ere_element_end(pattern, j);
			if (pattern[j + 1] != ':'
			    || !add_class(
				set, pattern + j + 2, close - j - 4, icase))
				return 0;
			j = close;
			// A class cannot begin a range.
			if (pattern[j] == '-' && j + 1 < last)
				return 0;
			continue;
		}
		unsigned lo = static_cast<unsigned char>(pattern[j++]), hi = lo;
		if (pattern[j] == '-' && j + 1 < last) {
			if (ere_element_opens(pattern, j + 1))
				return 0;
			hi = static_cast<unsigned char>(pattern[j + 1]);
			j += 2;
			if (lo > hi || hi > 0x7f
			    || (icase && !range_folds_plainly(lo, hi)))
				return 0;
			// A range ending where another begins: "a-c-e".
			if (pattern[j] == '-' && j + 1 < last)
				return 0;
		}
		set_add(set, lo, hi);
	}
	for (unsigned b = 'A'; icase && b <= 'Z'; b++) {
		if (ere_set_has(set, b) || ere_set_has(set, b | 0x20)) {
			set_add(set, b, b);
			set_add(set, b | 0x20, b | 0x20);
		}
	}
	for (int w = 0; negate && w < 4; w++)
		set[w] = ~set[w];
	return 1;
}

// The parse under way: the tree, the token at hand and the groups open.
struct parser {
	ere_tree *tree;
	ere_token token;
	size_t open;
};

// Adds a node of op read from token and returns its index.
static int
add(parser *p, ere_op op, const ere_token &token)
{
	p->tree->nodes.push_back({op, token, {}, {}});
	return static_cast<int>(p->tree->nodes.size()) - 1;
}

// Moves to the next token.
static void
advance(parser *p)
{
	p->token = ere_lex(p->tree->source, p->token.end);
}

// Returns the atom at the token, with its set of bytes.
static int
parse_bytes(parser *p)
{
	const ere_token &token = p->token;
	int n = add(p, ere_op::bytes, token);
	uint64_t *set = p->tree->nodes[n].set;
	int icase = p->tree->icase;

	if (token.kind == ere_kind::any) {
		set_add(set, 0, 255);
	} else if (token.kind == ere_kind::literal) {
		set_add(set, token.c, token.c);
		if (icase && is_letter(token.c)) {
			set_add(set, token.c | 0x20, token.c | 0x20);
			set_add(set, token.c & ~0x20u, token.c & ~0x20u);
		}
	} else if (!token.closed
	    || !read_bracket(
		p->tree->source, token.start, token.end, icase, set)) {
		p->tree->nodes[n].op = ere_op::other;
	}
	return n;
}

static int parse_alt(parser *p, size_t *depth);

// Returns the piece at the token, an atom and the repetitions after it, and
// sets *depth to how deeply it nests; 0 past the depth limit.
static int
parse_piece(parser *p, size_t *depth)
{
	const ere_token token = p->token;
	int piece = -1;

	*depth = 1;
	switch (token.kind) {
	case ere_kind::repeat: // with nothing before it to repeat
		*depth = 0;
		break;
	case ere_kind::open: {
		if (p->open == MAX_PATTERN_DEPTH + 1) {
			*depth = MAX_PATTERN_DEPTH + 2;
			return 0;
		}
		piece = add(p, ere_op::group, token);
		advance(p);
		p->open++;
		int body = parse_alt(p, depth);
		p->open--;
		if (*depth > MAX_PATTERN_DEPTH + 1)
			return 0;
		p->tree->nodes[piece].kids.push_back(body);
		p->tree->nodes[piece].token.closed
		    = p->token.kind == ere_kind::close;
		(*depth)++;
		if (p->token.kind == ere_kind::close)
			advance(p);
		break;
	}
	case ere_kind::literal:
	case ere_kind::any:
	case ere_kind::bracket:
		piece = parse_bytes(p);
		advance(p);
		break;
	case ere_kind::bol:
	case ere_kind::eol:
		piece = add(p,
		    token.kind == ere_kind::bol ? ere_op::bol : ere_op::eol,
		    token);
		advance(p);
		break;
	default: // an escape, a backslash at the end, a brace, a stray ")"
		piece = add(p, ere_op::other, token);
		advance(p);
		break;
	}
	while (p->token.kind == ere_kind::repeat) {
		int repeat = add(p, ere_op::repeat, p->token);
		if (piece >= 0)
			p->tree->nodes[repeat].kids.push_back(piece);
		piece = repeat;
		(*depth)++;
		advance(p);
	}
	return piece;
}

// Returns the alternatives at the token, up to the pattern's end or, in a
// group, its ")", and sets *depth to how deeply they nest.
static int
parse_alt(parser *p, size_t *depth)
{
	int alt = add(p, ere_op::alt, p->token);

	*depth = 0;
	for (;;) {
		int cat = add(p, ere_op::cat, p->token);
		p->tree->nodes[alt].kids.push_back(cat);
		for (;;) {
			ere_kind kind = p->token.kind;
			if (kind == ere_kind::end || kind == ere_kind::alt
			    || (kind == ere_kind::close && p->open > 0))
				break;
			size_t inner;
			int piece = parse_piece(p, &inner);
			if (inner > *depth)
				*depth = inner;
			if (*depth > MAX_PATTERN_DEPTH + 1)
				return alt;
			p->tree->nodes[cat].kids.push_back(piece);
		}
		if (p->token.kind != ere_kind::alt)
			return alt;
		advance(p);
	}
}

void
ere_parse(ere_tree *tree, const char *pattern, int icase)
{
	tree->source = pattern;
	tree->icase = icase != 0;
	tree->nodes.clear();
	parser p = {tree, ere_lex(pattern, 0), 0};
	parse_alt(&p, &tree->depth);
}
