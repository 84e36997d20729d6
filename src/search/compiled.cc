#include <err.h>
#include <regex.h>
#include <stdlib.h>
#include <sysexits.h>

#include "search/compiled.h"
#include "search/pattern_depth.h"
#include "search/pattern_size.h"

void
compiled_pattern_init(compiled_pattern *compiled, const char *source, int flags)
{
	// regcomp first: its verdict on the pattern and its messages stay.
	regcomp_or_die(&compiled->re, source, flags);
	compiled->fast = nullptr;
	compiled->tail = nullptr;
#ifdef TOLVANE_FAULT_HOOKS
	// The test build decides every line by regexec when asked, so that
	// searches can be compared with and without the automaton.
	if (getenv("TOLVANE_REGEXEC_ONLY") != nullptr)
		return;
#endif
	compiled->tail = tail_dfa_new(source, (flags & REG_ICASE) != 0);
	if (compiled->tail == nullptr)
		compiled->fast
		    = automaton_new(source, (flags & REG_ICASE) != 0);
}

int
compiled_pattern_matches(
    const compiled_pattern *compiled, const char *text, size_t length)
{
	if (compiled->tail != nullptr)
		return tail_dfa_matches(compiled->tail, text, length);
	// An automaton that gave up on a text would walk its program on
	// texts alike, far slower than its cache of states.
	if (compiled->fast != nullptr && !automaton_gave_up(compiled->fast))
		return automaton_matches(compiled->fast, text, length);
	return regexec(&compiled->re, text, 0, nullptr, 0) == 0;
}

void
compiled_pattern_free(compiled_pattern *compiled)
{
	regfree(&compiled->re);
	automaton_free(compiled->fast);
	compiled->fast = nullptr;
	tail_dfa_free(compiled->tail);
	compiled->tail = nullptr;
}

void
regcomp_or_die(regex_t *compiled, const char *pattern, int flags)
{
	char message[1024];
	int error;

	// Deeper patterns would overflow the library's stack as it compiles.
	if (pattern_depth(pattern) > MAX_PATTERN_DEPTH)
		errx(EX_DATAERR, "\"%s\": nested more than %zu levels deep",
		    pattern, MAX_PATTERN_DEPTH);
	pattern_size_check(pattern);
	if ((error = regcomp(compiled, pattern, flags)) == 0)
		return;
	regerror(error, compiled, message, sizeof(message));
	errx(EX_DATAERR, "\"%s\": %s", pattern, message);
}
