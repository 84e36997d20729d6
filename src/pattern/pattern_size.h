// How large an extended expression compiles. The C library copies a
// repeated part once per count ("(a{0,255}){0,255}" holds 65,025 "a"s, a few
// hundred MB in glibc), so counts above FreeBSD's limit are refused on every
// system and the size is estimated, counts multiplied out, before regcomp.
#pragma once

#include <stddef.h>

#include "pattern/ere_tree.h"

// The largest count of an interval ("{m}", "{m,}", "{m,n}"), as FreeBSD's
// RE_DUP_MAX.
inline constexpr unsigned MOST_INTERVAL_COUNT = 255;

// The text of FreeBSD's regerror for a count above its limit (REG_BADBR).
inline constexpr char INTERVAL_COUNT_MESSAGE[] = "invalid repetition count(s)";

// Returns 1 when an interval of the pattern of tree repeating something has
// a count above MOST_INTERVAL_COUNT, as FreeBSD's regcomp reads one: a "{"
// and digits after an atom, closed or not, and glibc's "{,n}"; else 0.
int pattern_count_too_large(const ere_tree *tree);

// Returns an upper estimate of the bytes glibc 2.36's regcomp takes at its
// peak for the pattern of tree (low only where anchors of several conditions
// follow each other, "(\\ba?){0,64}"); SIZE_MAX past size_t or the depth.
size_t pattern_compile_bytes(const ere_tree *tree);

// The most bytes a search's compiled patterns hold together, every thread's
// copy counted, beyond what reading the store takes.
inline constexpr size_t PATTERN_MEMORY = size_t {256} << 20;

// Returns PATTERN_MEMORY, or in the test build the bound TOLVANE_FAULT_BOUND
// gives "pattern-memory".
size_t pattern_memory();

// Ends the program when the pattern of tree is not to be compiled: a count
// above MOST_INTERVAL_COUNT, or an estimate above twice pattern_memory().
// Dies: 65 (EX_DATAERR) "\"%s\": %s" with the pattern and
// INTERVAL_COUNT_MESSAGE, or "\"%s\": pattern too large to compile within
// %zu MiB" with the pattern and the bound.
void pattern_size_check(const ere_tree *tree);

// Ends the program for pattern, which does not fit within the bound.
// Dies: 65 (EX_DATAERR) "\"%s\": pattern too large to compile within %zu MiB".
[[noreturn]] void pattern_too_large(const char *pattern);

// Ends the program as pattern_too_large does, from a thread beside the one
// compiling the pattern: at once, without exit's handlers.
[[noreturn]] void pattern_too_large_now(const char *pattern);
