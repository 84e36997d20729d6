#include <string.h>

#include "pattern/ere_tree.h"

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
		ere_set_add(set, 0, 255);
	} else if (token.kind == ere_kind::literal) {
		ere_set_add(set, token.c, token.c);
		if (icase && ere_is_letter(token.c)) {
			ere_set_add(set, token.c | 0x20, token.c | 0x20);
			ere_set_add(set, token.c & ~0x20u, token.c & ~0x20u);
		}
	} else if (!ere_bracket_set(p->tree->source, token.start, icase, set)) {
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
