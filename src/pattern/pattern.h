// A search pattern compiled once into the one record that every matcher
// takes: the expression, its syntax tree, the fixed text that every match
// holds, and the flags it was compiled with.
#pragma once

#include "pattern/compiled.h"
#include "pattern/literal.h"

// One pattern of a search.
struct search_pattern {
	const char *source; // the pattern as given
	int flags;	    // regcomp's flags: extended, no subexpressions
	ere_tree tree;	    // the pattern parsed, read by every analysis
	fixed_text text;    // what every match holds; length 0: none known
	int matches_all;    // the pattern is ".*", which matches every text
	int compiled;	    // re holds the compiled expression
	compiled_pattern re;
	size_t bytes; // what re holds: measured as it was compiled, else the
		      // estimate
};

// Sets *pattern to source analysed (REG_ICASE when icase is non-zero), not
// yet compiled.
void search_pattern_init(
    search_pattern *pattern, const char *source, int icase);

// Compiles the pattern's expression, counting what it holds with what the
// other compiled patterns hold.
// Dies: as regcomp_or_die; 65 (EX_DATAERR) "\"%s\": pattern too large to
// compile within %zu MiB" when the compiled patterns pass pattern_memory().
void search_pattern_compile(search_pattern *pattern);

// Returns how many compiled copies of pattern, which is compiled, fit
// beside the other compiled patterns within pattern_memory(), each with its
// expression and its automatons' budgets: most at most, one at least.
int search_pattern_copies(const search_pattern *pattern, int most);

// Frees the compiled expression, if any.
void search_pattern_free(search_pattern *pattern);
