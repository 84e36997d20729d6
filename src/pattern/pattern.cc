#include <regex.h>
#include <string.h>

#include "pattern/pattern.h"
#include "pattern/pattern_size.h"
#include "support/heap.h"

// What the compiled patterns not freed yet hold together.
static size_t compiled_bytes;

void
search_pattern_init(search_pattern *pattern, const char *source, int icase)
{
	pattern->source = source;
	pattern->flags = REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0);
	ere_parse(&pattern->tree, source, icase);
	fixed_text_of(&pattern->text, &pattern->tree);
	pattern->matches_all = strcmp(source, ".*") == 0;
	pattern->compiled = 0;
	pattern->bytes = 0;
}

// Compiles the search_pattern at context.
static void
compile(void *context)
{
	search_pattern *pattern = static_cast<search_pattern *>(context);

	compiled_pattern_init(&pattern->re, &pattern->tree);
}

// Ends the program for the pattern source at context, whose compile passed
// twice the bound: the estimate, which would have refused it, was low.
static void
compile_too_large(const void *context)
{
	pattern_too_large_now(static_cast<const char *>(context));
}

void
search_pattern_compile(search_pattern *pattern)
{
	size_t before, after;
	int measured = heap_allocated(&before);

	heap_watch(2 * pattern_memory(), compile, pattern, compile_too_large,
	    pattern->source);
	pattern->compiled = 1;
	measured = measured && heap_allocated(&after);
	pattern->bytes = measured ? (after > before ? after - before : 0)
				  : pattern_compile_bytes(&pattern->tree);
	compiled_bytes += pattern->bytes;
	if (compiled_bytes > pattern_memory())
		pattern_too_large(pattern->source);
}

int
search_pattern_copies(const search_pattern *pattern, int most)
{
	size_t room = pattern_memory();
	size_t others = compiled_bytes - pattern->bytes;
	// A copy holds its expression and its automatons, each of which may
	// fill its budget as it runs: the one for a line, and the one for runs
	// of lines that a scan makes beside it where no fixed text leads it.
	size_t fast = automaton_memory(pattern->re.fast);
	size_t each = pattern->bytes
	    + (pattern->text.length == 0 && pattern->re.tail == nullptr ? 2 : 1)
		* fast;

	if (each == 0)
		return most;
	room = room > others ? room - others : 0;
	size_t copies = room / each;
	return copies < 1			 ? 1
	    : copies < static_cast<size_t>(most) ? static_cast<int>(copies)
						 : most;
}

void
search_pattern_free(search_pattern *pattern)
{
	if (pattern->compiled) {
		compiled_pattern_free(&pattern->re);
		compiled_bytes -= pattern->bytes;
	}
	pattern->compiled = 0;
}
