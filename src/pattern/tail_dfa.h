// A deterministic automaton of our own for the patterns whose every match
// ends where the text ends ("\.png$"): it reads a text backwards and decides
// most in their last few bytes. Built whole from the tree, then only read.
#pragma once

#include <stddef.h>

#include "pattern/ere_tree.h"

struct tail_dfa;

// The most states times byte classes an automaton holds; a pattern that
// needs more has none.
inline constexpr size_t TAIL_DFA_ENTRIES = size_t {1} << 15;

// Returns the automaton of the pattern of tree, which regcomp took, or null
// when the pattern is left to regexec, a match of it may end before the
// text's end, or its automaton would be over the bound.
tail_dfa *tail_dfa_new(const ere_tree *tree);

// Returns 1 when the automaton matches text, of length bytes, else 0.
int tail_dfa_matches(const tail_dfa *dfa, const char *text, size_t length);

// Frees dfa, which may be null.
void tail_dfa_free(tail_dfa *dfa);
