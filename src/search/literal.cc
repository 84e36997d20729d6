#include <string.h>

#include "search/literal.h"

// The characters that are special in an extended expression; escaped, each
// stands for itself.
static constexpr char ERE_SPECIALS[] = ".[]\\()*+?{}|^$";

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

// Returns the index just past the bracket expression that opens at
// pattern[i], or 0 when it does not end or holds an element other than a
// character class ("[:name:]") that begins with "[".
static size_t
skip_bracket(const char *pattern, size_t i)
{
	i++;
	if (pattern[i] == '^')
		i++;
	if (pattern[i] == ']')
		i++;
	for (;;) {
		switch (pattern[i]) {
		case '\0':
			return 0;
		case ']':
			return i + 1;
		case '[':
			if (pattern[i + 1] == '=' || pattern[i + 1] == '.')
				return 0;
			if (pattern[i + 1] == ':') {
				i += 2;
				while (pattern[i] >= 'a' && pattern[i] <= 'z')
					i++;
				if (pattern[i] != ':' || pattern[i + 1] != ']')
					return 0;
				i += 2;
				continue;
			}
			break;
		}
		i++;
	}
}

// Returns the index just past the group that opens at pattern[i], or 0 when
// it does not end.
static size_t
skip_group(const char *pattern, size_t i)
{
	int depth = 0;

	for (;;) {
		switch (pattern[i]) {
		case '\0':
			return 0;
		case '\\':
			if (pattern[i + 1] == '\0')
				return 0;
			i += 2;
			continue;
		case '[':
			if ((i = skip_bracket(pattern, i)) == 0)
				return 0;
			continue;
		case '(':
			depth++;
			break;
		case ')':
			if (--depth == 0)
				return i + 1;
			break;
		}
		i++;
	}
}

// Returns the index just past the interval "{m}", "{m,}" or "{m,n}" that
// opens at pattern[i], or 0 when it is not one.
static size_t
skip_interval(const char *pattern, size_t i)
{
	size_t digits;

	i++;
	if ((digits = strspn(pattern + i, "0123456789")) == 0)
		return 0;
	i += digits;
	if (pattern[i] == ',') {
		i++;
		i += strspn(pattern + i, "0123456789");
	}
	return pattern[i] == '}' ? i + 1 : 0;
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
	size_t i = 0, next;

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
	while (pattern[i] != '\0') {
		unsigned char c = static_cast<unsigned char>(pattern[i]);
		switch (c) {
		case '|':
		case ')':
			text->length = 0;
			return;
		case '(':
		case '[':
			next = c == '(' ? skip_group(pattern, i)
					: skip_bracket(pattern, i);
			if (next == 0) {
				text->length = 0;
				return;
			}
			end_run(&state);
			plain = 0;
			before = ATOM;
			i = next;
			continue;
		case '.':
		case ']':
		case '}':
			end_run(&state);
			plain = 0;
			before = ATOM;
			i++;
			continue;
		case '^':
		case '$':
			end_run(&state);
			plain = 0;
			before = NOTHING;
			i++;
			continue;
		case '*':
		case '+':
		case '?':
		case '{':
			next = c == '{' ? skip_interval(pattern, i) : i + 1;
			if (before == NOTHING || next == 0) {
				text->length = 0;
				return;
			}
			// The repetition applies to the last character alone.
			if (before == PLAIN && state.length > 0)
				state.length--;
			end_run(&state);
			plain = 0;
			before = ATOM;
			i = next;
			continue;
		case '\\':
			c = static_cast<unsigned char>(pattern[i + 1]);
			if (c == '\0' || strchr(ERE_SPECIALS, c) == nullptr) {
				text->length = 0;
				return;
			}
			i += 2;
			break;
		default:
			i++;
			break;
		}
		// c stands for itself; a newline never occurs in a line, and
		// under -I only printable ASCII is folded with confidence.
		if (c == '\n' || (icase && (c < 0x20 || c > 0x7e))) {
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
