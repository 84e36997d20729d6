// An automaton over bytes that decides, without regexec, whether a line
// matches a pattern the translation (ere_translate.h) takes: RE2's, when the
// program is built with it, else none, and regexec decides every line.
#pragma once

#include <stddef.h>

#include "pattern/ere_tree.h"

struct automaton;

// An automaton's budget (program and cache of states) grows with its
// program, AUTOMATON_STEP_MEMORY a step, from AUTOMATON_MEMORY up to
// AUTOMATON_MOST_MEMORY; all budgets stay within AUTOMATON_ALL_MEMORY. A
// pattern that needs more is left to regexec.
inline constexpr size_t AUTOMATON_MEMORY = size_t {2} << 20;
inline constexpr size_t AUTOMATON_STEP_MEMORY = 1024;
inline constexpr size_t AUTOMATON_MOST_MEMORY = size_t {64} << 20;
inline constexpr size_t AUTOMATON_ALL_MEMORY = size_t {256} << 20;

// Returns the automaton of the pattern of tree, which regcomp took, or null
// when the pattern is left to regexec or the program has no automaton.
automaton *automaton_new(const ere_tree *tree);

// Returns the automaton that finds, in a run of stored lines ("id|file" and
// a newline), every line whose file matches the pattern of tree, and
// perhaps a few others (automaton_new's then decides them); null as
// automaton_new.
automaton *automaton_new_lines(const ere_tree *tree);

// Returns a byte of the first line of text, of length bytes, that the
// automaton of automaton_new_lines finds, or null when it finds none.
const char *automaton_find(
    const automaton *fast, const char *text, size_t length);

// Returns 1 when the automaton matches text, of length bytes, else 0.
int automaton_matches(const automaton *fast, const char *text, size_t length);

// Returns 1 once the automaton has given up on a text, its cache of states
// too small (it still decides, walking its program, more slowly), else 0.
int automaton_gave_up(const automaton *fast);

// Returns the budget of the automaton, which may be null (0).
size_t automaton_memory(const automaton *fast);

// Frees fast, which may be null.
void automaton_free(automaton *fast);

// Returns 1 when the program was built with an automaton, else 0.
int automaton_built_in();
