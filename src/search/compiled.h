// A compiled pattern as a search decides its lines: the C library's
// expression, and beside it the automatons for the patterns they take, which
// decide the same lines without regexec: our own that reads a line from its
// end (tail_dfa.h) where every match ends at the line's end, else RE2's
// (automaton.h).
#pragma once

#include <regex.h>
#include <stddef.h>

#include "search/automaton.h"
#include "search/tail_dfa.h"

// One compiled pattern.
struct compiled_pattern {
	regex_t re;
	automaton *fast; // null: regexec decides
	tail_dfa *tail;	 // not null: it decides
};

// Compiles source with regcomp's flags (REG_EXTENDED | REG_NOSUB, with or
// without REG_ICASE) into *compiled.
// Dies: as regcomp_or_die.
void compiled_pattern_init(
    compiled_pattern *compiled, const char *source, int flags);

// Returns 1 when the pattern matches text, of length bytes (its strlen:
// text[length] is its NUL), else 0.
int compiled_pattern_matches(
    const compiled_pattern *compiled, const char *text, size_t length);

// Frees what *compiled holds.
void compiled_pattern_free(compiled_pattern *compiled);

// Compiles pattern into compiled with flags.
// Dies: 65 (EX_DATAERR) "\"%s\": %s" with the pattern and the library's text,
// or "\"%s\": nested more than %zu levels deep" beyond MAX_PATTERN_DEPTH;
// as pattern_size_check.
void regcomp_or_die(regex_t *compiled, const char *pattern, int flags);
