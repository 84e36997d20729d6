#include <err.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sysexits.h>

#include <vector>

#include "pattern/ere_tree.h"
#include "pattern/pattern_size.h"
#include "support/compat.h"
#include "support/fault.h"

// Reads the digits at pattern[*i] as FreeBSD does, moving *i past them; the
// value stops growing once it is above MOST_INTERVAL_COUNT.
static unsigned
read_count(const char *pattern, size_t *i)
{
	unsigned value = 0;

	for (; pattern[*i] >= '0' && pattern[*i] <= '9'; (*i)++)
		if (value <= MOST_INTERVAL_COUNT)
			value = value * 10
			    + static_cast<unsigned>(pattern[*i] - '0');
	return value;
}

// Returns 1 when the digits at pattern[*i], read by read_count, are more
// than MOST_INTERVAL_COUNT.
static int
count_over(const char *pattern, size_t *i)
{
	return read_count(pattern, i) > MOST_INTERVAL_COUNT;
}

// Returns 1 when the token, a "{" that may open an interval, holds a count
// above the limit: "{m", "{m,n" closed or not, or "{,n}".
static int
interval_over(const char *pattern, const ere_token &token)
{
	size_t i = token.start + 1;

	// glibc's "{,n}" is an interval only when closed; in FreeBSD's libc
	// "{," opens none.
	if (pattern[i] == ',') {
		size_t end = ++i;
		return count_over(pattern, &end) && pattern[end] == '}';
	}
	if (count_over(pattern, &i))
		return 1;
	if (pattern[i] != ',')
		return 0;
	i++;
	return count_over(pattern, &i);
}

int
pattern_count_too_large(const ere_tree *tree)
{
	// Whether what comes before a "{" repeats: "{" first in a group or an
	// alternative, or after "^", repeats nothing, and the library says so
	// in its own words.
	for (const ere_node &cat : tree->nodes) {
		for (size_t i = 0; cat.op == ere_op::cat && i < cat.kids.size();
		     i++) {
			const ere_node *node = &tree->nodes[cat.kids[i]];
			bool after_atom = i > 0
			    && tree->nodes[cat.kids[i - 1]].op != ere_op::bol;
			while (
			    node->op == ere_op::repeat && !node->kids.empty()) {
				const ere_node *kid
				    = &tree->nodes[node->kids[0]];
				if (kid->op != ere_op::bol
				    && tree->source[node->token.start] == '{'
				    && interval_over(tree->source, node->token))
					return 1;
				node = kid;
			}
			if (node->op == ere_op::other
			    && node->token.kind == ere_kind::brace && after_atom
			    && interval_over(tree->source, node->token))
				return 1;
		}
	}
	return 0;
}

// A part of the pattern as glibc compiles it, counts multiplied out (in
// doubles: only their size matters). "Without a byte": by empty moves.
struct part_shape {
	double nodes;
	double sets;	// members of its nodes' sets reached without a byte
	double width;	// nodes its start reaches without a byte
	double reach;	// nodes that reach its end without a byte
	bool nullable;	// it matches the empty text
	double anchors; // anchors that reach its end, glibc copying onto each
			// the nodes that follow
};

static constexpr part_shape EMPTY = {0, 0, 0, 0, true, 0};

// A byte, a bracket expression, ".", an escape: one node reached by itself.
static constexpr part_shape ATOM = {1, 1, 1, 0, false, 0};

// An anchor: a node read without a byte.
static constexpr part_shape ANCHOR = {1, 1, 1, 1, true, 1};

// Returns a followed by b: a's nodes that reach its end reach b's start, and
// each of a's anchors that reach it copies the nodes b's start reaches.
static part_shape
concat(const part_shape &a, const part_shape &b)
{
	double copied = a.anchors * b.width;

	return {a.nodes + b.nodes + copied,
	    a.sets + b.sets + a.reach * b.width + copied,
	    a.width + (a.nullable ? b.width : 0),
	    b.reach + (b.nullable ? a.reach : 0), a.nullable && b.nullable,
	    b.anchors + (b.nullable ? a.anchors : 0)};
}

// Returns a or b: a node that reaches both starts.
static part_shape
either(const part_shape &a, const part_shape &b)
{
	bool nullable = a.nullable || b.nullable;
	double width = 1 + a.width + b.width;

	return {a.nodes + b.nodes + 1, a.sets + b.sets + width, width,
	    a.reach + b.reach + (nullable ? 1 : 0), nullable,
	    a.anchors + b.anchors};
}

// Returns a or nothing: a node that reaches a's start and what follows.
static part_shape
optional(const part_shape &a)
{
	double width = 1 + a.width;

	return {
	    a.nodes + 1, a.sets + width, width, a.reach + 1, true, a.anchors};
}

// Returns a repeated any number of times: a node that reaches a's start and
// what follows, and that a's end reaches again.
static part_shape
star(const part_shape &a)
{
	double width = 1 + a.width;
	double copied = a.anchors * width;

	return {a.nodes + 1 + copied, a.sets + width + a.reach * width + copied,
	    width, a.reach + 1, true, a.anchors};
}

// Returns a repeated from least to most times (ERE_UNBOUNDED: no most), as
// glibc writes it out: least copies of a, then "a*", or the optional copies
// nested as "((a?a)?a)?".
static part_shape
repeat(const part_shape &a, unsigned least, unsigned most)
{
	part_shape whole = EMPTY;

	for (unsigned i = 0; i < least; i++)
		whole = concat(whole, a);
	if (most == least)
		return whole;
	if (most == ERE_UNBOUNDED)
		return concat(whole, star(a));
	part_shape rest = optional(a);
	for (unsigned i = least + 1; i < most; i++)
		rest = optional(concat(rest, a));
	return concat(whole, rest);
}

// Returns the end of glibc's interval "{,n}" in the token, a brace, and
// sets *most to n; 0 when the brace opens none.
static size_t
open_interval_end(const char *pattern, const ere_token &token, unsigned *most)
{
	size_t i = token.start + 1;

	if (pattern[i] != ',' || pattern[i + 1] < '0' || pattern[i + 1] > '9')
		return 0;
	i++;
	*most = read_count(pattern, &i);
	return pattern[i] == '}' ? i + 1 : 0;
}

// Returns the shape of glibc's escape of c: an anchor for "\\b", "\\B",
// "\\<", "\\>", "\\`" and "\\'", else a byte or a class.
static part_shape
escape_shape(unsigned char c)
{
	return c != '\0' && strchr("bB<>`'", c) != nullptr ? ANCHOR : ATOM;
}

static part_shape alt_shape(const ere_tree *tree, int n);

// Returns the shape of the atom n of tree.
static part_shape
atom_shape(const ere_tree *tree, int n)
{
	const ere_node &node = tree->nodes[n];
	part_shape shape;

	switch (node.op) {
	case ere_op::group:
		shape = alt_shape(tree, node.kids[0]);
		// An empty group keeps its two nodes, which read no byte; a
		// group with something in it is what it holds.
		return shape.nodes == 0 ? part_shape {2, 2, 2, 2, true, 0}
					: shape;
	case ere_op::bol:
	case ere_op::eol:
		return ANCHOR;
	default:
		return node.op == ere_op::other
			&& node.token.kind == ere_kind::escape
		    ? escape_shape(node.token.c)
		    : ATOM;
	}
}

// Returns the shape of the alternative n of tree: its pieces, where glibc
// reads "{,n}" after a piece as its interval.
static part_shape
cat_shape(const ere_tree *tree, int n)
{
	part_shape before = EMPTY, last = EMPTY;
	size_t interval_end = 0; // the end of the last "{,n}"

	for (int piece : tree->nodes[n].kids) {
		// The atom and its repetitions, the innermost first.
		std::vector<const ere_node *> repeats;
		int atom = piece;
		while (atom >= 0 && tree->nodes[atom].op == ere_op::repeat) {
			repeats.insert(repeats.begin(), &tree->nodes[atom]);
			atom = tree->nodes[atom].kids.empty()
			    ? -1
			    : tree->nodes[atom].kids[0];
		}
		const ere_token *token
		    = atom >= 0 ? &tree->nodes[atom].token : nullptr;
		unsigned most;
		size_t end;
		if (token != nullptr && token->start < interval_end) {
			// Read with the interval: its repetitions repeat it.
		} else if (token != nullptr && token->kind == ere_kind::brace
		    && (end = open_interval_end(tree->source, *token, &most))
			!= 0) {
			last = repeat(last, 0, most);
			interval_end = end;
		} else {
			before = concat(before, last);
			last = atom >= 0 ? atom_shape(tree, atom) : EMPTY;
		}
		for (const ere_node *r : repeats)
			last = repeat(last, r->token.min, r->token.max);
	}
	return concat(before, last);
}

// Returns the shape of the alternatives n of tree.
static part_shape
alt_shape(const ere_tree *tree, int n)
{
	const std::vector<int> &kids = tree->nodes[n].kids;
	part_shape whole = cat_shape(tree, kids[0]);

	for (size_t i = 1; i < kids.size(); i++)
		whole = either(whole, cat_shape(tree, kids[i]));
	return whole;
}

// glibc's costs, measured with mallinfo2 and the peak resident size on
// glibc 2.36 (amd64) over patterns of each shape above, and rounded up: the
// bytes of a compile with no nodes, of each node (its tree node, token and
// arrays), and of each member of a node's set.
static constexpr double BASE_BYTES = 64 * 1024;
static constexpr double NODE_BYTES = 256;
static constexpr double SET_BYTES = 20;

size_t
pattern_compile_bytes(const ere_tree *tree)
{
	if (tree->depth > MAX_PATTERN_DEPTH)
		return SIZE_MAX;
	part_shape whole = alt_shape(tree, 0);
	double bytes = BASE_BYTES + NODE_BYTES * whole.nodes
	    + SET_BYTES * (whole.sets + whole.width);
	return bytes < static_cast<double>(SIZE_MAX / 2)
	    ? static_cast<size_t>(bytes)
	    : SIZE_MAX;
}

size_t
pattern_memory()
{
	return fault_bound("pattern-memory", PATTERN_MEMORY);
}

void
pattern_too_large(const char *pattern)
{
	errx(EX_DATAERR, "\"%s\": pattern too large to compile within %zu MiB",
	    pattern, pattern_memory() >> 20);
}

void
pattern_too_large_now(const char *pattern)
{
	fprintf(stderr,
	    "%s: \"%s\": pattern too large to compile within %zu MiB\n",
	    getprogname(), pattern, pattern_memory() >> 20);
	_exit(EX_DATAERR);
}

void
pattern_size_check(const ere_tree *tree)
{
	if (pattern_count_too_large(tree))
		errx(EX_DATAERR, "\"%s\": %s", tree->source,
		    INTERVAL_COUNT_MESSAGE);
	if (pattern_compile_bytes(tree) / 2 > pattern_memory())
		pattern_too_large(tree->source);
}
