#include <err.h>
#include <regex.h>
#include <string.h>
#include <sysexits.h>

#include "search/pattern.h"
#include "search/pattern_depth.h"

void
search_pattern_init(search_pattern *pattern, const char *source, int icase)
{
	pattern->source = source;
	pattern->flags = REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0);
	fixed_text_extract(&pattern->text, source, icase);
	pattern->matches_all = strcmp(source, ".*") == 0;
	pattern->compiled = 0;
}

void
search_pattern_compile(search_pattern *pattern)
{
	regcomp_or_die(&pattern->re, pattern->source, pattern->flags);
	pattern->compiled = 1;
}

void
search_pattern_free(search_pattern *pattern)
{
	if (pattern->compiled)
		regfree(&pattern->re);
	pattern->compiled = 0;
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
	if ((error = regcomp(compiled, pattern, flags)) == 0)
		return;
	regerror(error, compiled, message, sizeof(message));
	errx(EX_DATAERR, "\"%s\": %s", pattern, message);
}
