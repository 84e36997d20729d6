#include <string.h>

#include "pattern/literal.h"

// The run of plain characters being read and the longest one so far.
struct run_state {
	fixed_text *best;
	char run[FIXED_TEXT_SIZE];
	size_t length;
};

// Ends the current run, keeping it when it is the longest so far.
static void
end_run(run_state *state)
{
	fixed_text *best = state->best;

	if (state->length > best->length) {
		memcpy(best->bytes, state->run, state->length);
		best->length = state->length;
	}
	state->length = 0;
}

// Bytes in file names and package texts from the most common on; the
// search compares the two rarest bytes of a text before the whole text.
static constexpr char COMMON_BYTES[] = "/esaritlonc.pmhdu_gb-fwykv10x32S5";

// Returns how rare byte c is: the higher, the rarer.
static size_t
rarity(unsigned char c)
{
	const char *common = strchr(COMMON_BYTES, ascii_lower(c));

	return c != '\0' && common != nullptr
	    ? static_cast<size_t>(common - COMMON_BYTES)
	    : sizeof(COMMON_BYTES);
}

// Sets the text's probes to the places of its two rarest bytes, in text
// order; a text of one byte probes it twice.
static void
choose_probes(fixed_text *text)
{
	size_t first = 0, second = 0;

	for (size_t i = 1; i < text->length; i++) {
		unsigned char c = static_cast<unsigned char>(text->bytes[i]);
		if (rarity(c)
		    > rarity(static_cast<unsigned char>(text->bytes[first]))) {
			second = first;
			first = i;
		} else if (second == first
		    || rarity(c) > rarity(
			   static_cast<unsigned char>(text->bytes[second]))) {
			second = i;
		}
	}
	text->probes[0] = first < second ? first : second;
	text->probes[1] = first < second ? second : first;
}

// Returns 1 when the tree holds what the analysis does not read for
// certain, even in a group: a group or bracket expression left open, an
// equivalence class or collating element, a nesting past the limit.
static int
unreadable(const ere_tree *tree)
{
	if (tree->depth > MAX_PATTERN_DEPTH)
		return 1;
	for (const ere_node &node : tree->nodes) {
		const ere_token &token = node.token;
		if ((node.op == ere_op::group
			|| token.kind == ere_kind::bracket)
		    && (!token.closed || token.collating))
			return 1;
	}
	return 0;
}

void
fixed_text_of(fixed_text *text, const ere_tree *tree)
{
	// What came before the current place: nothing a repetition can apply
	// to (the start or an anchor), a plain character, or another atom.
	enum { NOTHING, PLAIN, ATOM } before = NOTHING;
	run_state state;
	int icase = tree->icase;

	// Whether everything so far was a character standing for itself.
	int plain = 1;

	text->length = 0;
	text->fold = icase;
	text->whole = 0;
	state.best = text;
	state.length = 0;
	if (icase) {
		for (const char *p = tree->source; *p != '\0'; p++)
			if (static_cast<unsigned char>(*p) > 127)
				return;
	}
	// An alternation outside a group.
	if (unreadable(tree) || tree->nodes[0].kids.size() > 1)
		return;
	for (int piece : tree->nodes[tree->nodes[0].kids[0]].kids) {
		// The atom, then each repetition of it.
		unsigned repeats = 0;
		while (tree->nodes[piece].op == ere_op::repeat) {
			repeats++;
			if (tree->nodes[piece].kids.empty()) {
				text->length = 0;
				return;
			}
			piece = tree->nodes[piece].kids[0];
		}
		const ere_token &token = tree->nodes[piece].token;
		unsigned char c = token.c;
		switch (token.kind) {
		case ere_kind::close:
		case ere_kind::escape:
		case ere_kind::backslash:
		case ere_kind::brace:
			text->length = 0;
			return;
		case ere_kind::open:
		case ere_kind::bracket:
		case ere_kind::any:
			end_run(&state);
			plain = 0;
			before = ATOM;
			break;
		case ere_kind::bol:
		case ere_kind::eol:
			end_run(&state);
			plain = 0;
			before = NOTHING;
			break;
		default:
			// A "]" or "}" of its own, which not every library
			// reads as itself, ends the run; a newline never occurs
			// in a line, and under -I only printable ASCII is
			// folded with confidence.
			if ((token.end - token.start == 1
				&& (c == ']' || c == '}'))
			    || c == '\n' || (icase && (c < 0x20 || c > 0x7e))) {
				end_run(&state);
				plain = 0;
				before = ATOM;
				break;
			}
			if (state.length < FIXED_TEXT_SIZE)
				state.run[state.length++] = static_cast<char>(
				    icase ? ascii_lower(c) : c);
			else
				plain = 0;
			before = PLAIN;
			break;
		}
		for (unsigned r = 0; r < repeats; r++) {
			if (before == NOTHING) {
				text->length = 0;
				return;
			}
			// The repetition applies to the last character alone.
			if (before == PLAIN && state.length > 0)
				state.length--;
			end_run(&state);
			plain = 0;
			before = ATOM;
		}
	}
	end_run(&state);
	text->whole = plain && text->length > 0;
	choose_probes(text);
}

void
fixed_text_extract(fixed_text *text, const char *pattern, int icase)
{
	ere_tree tree;

	ere_parse(&tree, pattern, icase);
	fixed_text_of(text, &tree);
}
