// A POSIX extended expression parsed once into a syntax tree, which every
// analysis of the pattern walks. nodes[0], the root, is an alt; an alt's
// children are its alternatives, each a cat of its pieces (none for an empty
// alternative); a piece is an atom (bytes, bol, eol, other, a group holding
// an alt) or a repeat of one piece. Every pattern is read, also the ones
// regcomp refuses: a group left open ends with the pattern, a stray ")" is
// an other, a repetition of nothing has no child.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "pattern/ere_lex.h"

// What a node is.
enum class ere_op : unsigned char {
	alt,	// the alternatives of the pattern or of a group
	cat,	// one alternative: its pieces in order
	group,	// "(" and ")": token.closed is set unless the pattern ended
	repeat, // token's repetition ("*", "+", "?", an interval) of its child
	bytes,	// one byte of set: a literal, "." or a bracket expression
	bol,	// "^"
	eol,	// "$"
	other,	// an atom whose bytes the tree does not read (token.kind
		// tells which)
};

// One node.
struct ere_node {
	ere_op op;
	ere_token token;       // what it was read from: for a group its "("
	uint64_t set[4];       // bytes: byte b is bit b % 64 of set[b / 64],
			       // ASCII letters in either case under icase
	std::vector<int> kids; // indices in the tree's nodes
};

// One parsed pattern.
struct ere_tree {
	const char *source; // the pattern, which the tree does not own
	int icase;	    // parsed for REG_ICASE
	std::vector<ere_node> nodes;
	size_t depth; // how deeply it nests (MAX_PATTERN_DEPTH); past the
		      // limit the parse stops, and the tree is not to be read
};

// The most levels a pattern may nest (an atom is 1, a group or a repetition
// 1 more than what it holds): glibc's regcomp takes about 600 bytes of stack
// a level, so 100 levels stay below 64 KB, also on a thread's stack.
inline constexpr size_t MAX_PATTERN_DEPTH = 100;

// Sets *tree to pattern parsed, its letters folded when icase is non-zero.
void ere_parse(ere_tree *tree, const char *pattern, int icase);
