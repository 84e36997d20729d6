// How large a POSIX extended expression compiles. The C library copies a
// repeated part once for each count of its interval, so that
// "(a{0,255}){0,255}" holds 65,025 copies of "a", and glibc's compile keeps,
// for each node, the nodes it reaches without reading a byte: a few hundred
// MB for that pattern. FreeBSD's regcomp refuses counts above 255; glibc
// takes them up to 32,767, where one pattern of a few bytes takes all
// memory. The counts are refused above FreeBSD's limit on every system, and
// the compiled size is estimated before the library compiles, from the
// pattern's tree with the counts multiplied out.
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

// Returns an estimate of the bytes that glibc's regcomp takes, at its peak,
// to compile the pattern of tree (its nodes, the sets of nodes each reaches
// without reading a byte, the copies its anchors make), measured on glibc 2.36
// and rounded up so that a pattern takes no more, but where anchors of several
// conditions follow each other ("(\\ba?){0,64}", "((^|$)a?){0,64}"), whose
// copies of copies it reads far too low; SIZE_MAX when the estimate does not
// fit in a size_t or the pattern nests deeper than MAX_PATTERN_DEPTH.
// FreeBSD's libc takes less.
size_t pattern_compile_bytes(const ere_tree *tree);

// The most bytes a search's compiled patterns hold together, every thread's
// copy counted, beyond what reading the store takes.
inline constexpr size_t PATTERN_MEMORY = size_t {256} << 20;

// Returns PATTERN_MEMORY, or in the test build the bound TOLVANE_FAULT_BOUND
// gives "pattern-memory".
size_t pattern_memory();

// Ends the program when the pattern of tree is not to be compiled: a count
// above MOST_INTERVAL_COUNT, or an estimate above twice pattern_memory(),
// the estimate being up to a few times what a compile takes (a compile that
// passes the bound is refused once its size is known, or while it runs past
// twice the bound: search_pattern_compile).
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
