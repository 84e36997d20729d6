// A compiled pattern as a search decides its lines: the C library's
// expression, and beside it the automatons for the patterns they take, which
// decide the same lines without regexec: our own that reads a line from its
// end (tail_dfa.h) where every match ends at the line's end, else RE2's
// (automaton.h).
#pragma once

#include <regex.h>
#include <stddef.h>

#include "pattern/automaton.h"
#include "pattern/tail_dfa.h"

// Which of RE2 and regexec decides the lines after RE2's automaton gave up
// on one: both are timed on a sample of the lines after it, the faster
// decides the next ones, and they are timed again now and then.
struct engine_race;

// One compiled pattern.
struct compiled_pattern {
	regex_t re;
	automaton *fast;   // null: regexec decides
	tail_dfa *tail;	   // not null: it decides
	engine_race *race; // with fast: its state, kept by the one thread
			   // that runs this copy
};

// Compiles the pattern of tree with REG_EXTENDED | REG_NOSUB, and
// REG_ICASE when the tree was parsed for it, into *compiled.
// Dies: as regcomp_or_die; 71 (EX_OSERR) "malloc(): %zu".
void compiled_pattern_init(compiled_pattern *compiled, const ere_tree *tree);

// Returns 1 when the pattern matches text, of length bytes (its strlen:
// text[length] is its NUL), else 0. Where the automaton gave up on a text,
// the next texts are decided by RE2 and by regexec in turn, each timed,
// and then by the faster (the test build's point "automaton-keeps" where
// RE2 is taken, "automaton-leaves" where regexec is); they are timed again
// after some MiB of texts, more the longer the choice holds.
int compiled_pattern_matches(
    const compiled_pattern *compiled, const char *text, size_t length);

// Frees what *compiled holds.
void compiled_pattern_free(compiled_pattern *compiled);

// Compiles pattern into compiled with flags.
// Dies: 65 (EX_DATAERR) "\"%s\": %s" with the pattern and the library's text,
// or "\"%s\": nested more than %zu levels deep" beyond MAX_PATTERN_DEPTH;
// as pattern_size_check.
void regcomp_or_die(regex_t *compiled, const char *pattern, int flags);

// Compiles the pattern of tree into compiled with flags, as regcomp_or_die.
void regcomp_tree_or_die(regex_t *compiled, const ere_tree *tree, int flags);
