// Generated test input built from pieces of text.
#pragma once

#include <stddef.h>

#include <random>

// Returns a random element of pieces.
template <size_t N>
inline const char *
pick(std::mt19937 &random, const char *const (&pieces)[N])
{
	return pieces[random() % N];
}
