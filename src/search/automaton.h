// An automaton over bytes that decides, without regexec, whether a line
// matches a pattern the translation (ere_translate.h) takes: RE2's, when the
// program is built with it, else none, and regexec decides every line.
#pragma once

#include <stddef.h>

struct automaton;

// The most memory one automaton holds, its program and its cache of states.
// A pattern whose program does not fit is left to regexec; a cache that
// fills up is emptied and built again, or the automaton walks its program
// instead, within the same bound.
inline constexpr size_t AUTOMATON_MEMORY = size_t {2} << 20;

// Returns the automaton of source, a POSIX extended expression that regcomp
// took (with REG_ICASE when icase is non-zero), or null when the pattern is
// left to regexec or the program has no automaton.
automaton *automaton_new(const char *source, int icase);

// Returns the automaton that finds, in a run of stored lines ("id|file" and
// a newline), every line whose file matches source, and perhaps a few others
// (automaton_new's then decides them); null as automaton_new.
automaton *automaton_new_lines(const char *source, int icase);

// Returns a byte of the first line of text, of length bytes, that the
// automaton of automaton_new_lines finds, or null when it finds none.
const char *automaton_find(
    const automaton *fast, const char *text, size_t length);

// Returns 1 when the automaton matches text, of length bytes, else 0.
int automaton_matches(const automaton *fast, const char *text, size_t length);

// Frees fast, which may be null.
void automaton_free(automaton *fast);

// Returns 1 when the program was built with an automaton, else 0.
int automaton_built_in();
