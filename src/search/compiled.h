// A compiled pattern as a search decides its lines: the C library's
// expression, and beside it the automaton (automaton.h) for the patterns it
// takes, which decides the same lines without regexec.
#pragma once

#include <regex.h>
#include <stddef.h>

#include "search/automaton.h"

// One compiled pattern.
struct compiled_pattern {
	regex_t re;
	automaton *fast; // null: regexec decides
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
// or "\"%s\": nested more than %zu levels deep" beyond MAX_PATTERN_DEPTH.
void regcomp_or_die(regex_t *compiled, const char *pattern, int flags);
