// How deeply a POSIX extended expression nests: the C library compiles a
// group, or a repetition of what is already repeated, by recursion, and a
// pattern of thousands of levels overflows its stack.
#pragma once

#include <stddef.h>

// The most levels a pattern may nest; glibc's regcomp takes about 600
// bytes of stack per level (it overflows 8 MB near 13,000), so 100 levels
// stay below 64 KB, also on a thread's stack, and on FreeBSD's libc.
inline constexpr size_t MAX_PATTERN_DEPTH = 100;

// Returns how deeply pattern nests: an atom is 1 deep, a group 1 more than
// the deepest atom or group in it, and each repetition operator (*, +, ?,
// an interval) makes what it repeats 1 deeper. Bracket expressions and
// escaped characters are atoms; a ")" without its "(" is a plain character.
size_t pattern_depth(const char *pattern);
