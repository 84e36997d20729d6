#include "pattern/ere_lex.h"
#include "pattern/pattern_depth.h"

// One group being read: the deepest of its parts so far and the depth of
// the last atom, which a repetition deepens.
struct depth_frame {
	size_t deepest;
	size_t last;
};

size_t
pattern_depth(const char *pattern)
{
	size_t open = 0;
	depth_frame frames[MAX_PATTERN_DEPTH + 1];
	depth_frame top = {0, 0};

	for (ere_token token = ere_lex(pattern, 0); token.kind != ere_kind::end;
	     token = ere_lex(pattern, token.end)) {
		size_t atom = 1;
		switch (token.kind) {
		case ere_kind::open:
			// Past the limit the answer is known already.
			if (open == MAX_PATTERN_DEPTH + 1)
				return open + 1;
			frames[open++] = top;
			top = {0, 0};
			continue;
		case ere_kind::close:
			// A ")" without its "(" is a plain character.
			if (open > 0) {
				atom = top.deepest + 1;
				top = frames[--open];
			}
			break;
		case ere_kind::repeat:
			atom = top.last + 1;
			break;
		case ere_kind::alt:
			top.last = 0;
			continue;
		default:
			break;
		}
		top.last = atom;
		if (atom > top.deepest)
			top.deepest = atom;
	}
	// Groups left open: regcomp refuses the pattern anyway.
	while (open > 0) {
		size_t inner = top.deepest + 1;
		top = frames[--open];
		if (inner > top.deepest)
			top.deepest = inner;
	}
	return top.deepest;
}
