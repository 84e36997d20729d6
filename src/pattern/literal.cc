#include <string.h>

#include "pattern/ere_lex.h"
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

// Sets *next to the token just past the group that opens with token;
// returns 0 when the group does not end or holds a bracket expression the
// analysis does not read, else 1.
static int
skip_group(const char *pattern, ere_token token, ere_token *next)
{
	int depth = 0;

	for (;; token = ere_lex(pattern, token.end)) {
		switch (token.kind) {
		case ere_kind::end:
		case ere_kind::backslash:
			return 0;
		case ere_kind::bracket:
			if (!token.closed || token.collating)
				return 0;
			break;
		case ere_kind::open:
			depth++;
			break;
		case ere_kind::close:
			if (--depth == 0) {
				*next = ere_lex(pattern, token.end);
				return 1;
			}
			break;
		default:
			break;
		}
	}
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

void
fixed_text_extract(fixed_text *text, const char *pattern, int icase)
{
	// What came before the current place: nothing a repetition can apply
	// to (the start or an anchor), a plain character, or another atom.
	enum { NOTHING, PLAIN, ATOM } before = NOTHING;
	run_state state;

	// Whether everything so far was a character standing for itself.
	int plain = 1;

	text->length = 0;
	text->fold = icase != 0;
	text->whole = 0;
	state.best = text;
	state.length = 0;
	if (icase) {
		for (const char *p = pattern; *p != '\0'; p++)
			if (static_cast<unsigned char>(*p) > 127)
				return;
	}
	ere_token token = ere_lex(pattern, 0);
	while (token.kind != ere_kind::end) {
		unsigned char c = token.c;
		switch (token.kind) {
		case ere_kind::alt:
		case ere_kind::close:
		case ere_kind::escape:
		case ere_kind::backslash:
		case ere_kind::brace:
			text->length = 0;
			return;
		case ere_kind::open:
			if (!skip_group(pattern, token, &token)) {
				text->length = 0;
				return;
			}
			end_run(&state);
			plain = 0;
			before = ATOM;
			continue;
		case ere_kind::bracket:
			if (!token.closed || token.collating) {
				text->length = 0;
				return;
			}
			[[fallthrough]];
		case ere_kind::any:
			end_run(&state);
			plain = 0;
			before = ATOM;
			token = ere_lex(pattern, token.end);
			continue;
		case ere_kind::bol:
		case ere_kind::eol:
			end_run(&state);
			plain = 0;
			before = NOTHING;
			token = ere_lex(pattern, token.end);
			continue;
		case ere_kind::repeat:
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
			token = ere_lex(pattern, token.end);
			continue;
		default:
			break;
		}
		int unescaped = token.end - token.start == 1;
		token = ere_lex(pattern, token.end);
		// A "]" or "}" of its own, which not every library reads as
		// itself, ends the run; a newline never occurs in a line, and
		// under -I only printable ASCII is folded with confidence.
		if ((unescaped && (c == ']' || c == '}')) || c == '\n'
		    || (icase && (c < 0x20 || c > 0x7e))) {
			end_run(&state);
			plain = 0;
			before = ATOM;
			continue;
		}
		if (state.length < FIXED_TEXT_SIZE)
			state.run[state.length++]
			    = static_cast<char>(icase ? ascii_lower(c) : c);
		else
			plain = 0;
		before = PLAIN;
	}
	end_run(&state);
	text->whole = plain && text->length > 0;
	choose_probes(text);
}
