/*
 * Prepares a pattern in two steps, analysis and then compilation; source is kept by pointer, so
 * the string must outlive the compile.
 */
#include <regex.h>
#include <string.h>

#include "search/pattern.h"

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
	compiled_pattern_init(&pattern->re, pattern->source, pattern->flags);
	pattern->compiled = 1;
}

void
search_pattern_free(search_pattern *pattern)
{
	if (pattern->compiled)
		compiled_pattern_free(&pattern->re);
	// A second free then does nothing.
	pattern->compiled = 0;
}
