// Generated test input built from pieces of text.
#pragma once

#include <stddef.h>

#include <random>
#include <string>

// Returns a random element of pieces.
template <size_t N>
inline const char *
pick(std::mt19937 &random, const char *const (&pieces)[N])
{
	return pieces[random() % N];
}

// n copies of text, joined.
inline std::string
repeat(size_t n, const std::string &text)
{
	std::string out;
	for (size_t i = 0; i < n; i++)
		out += text;
	return out;
}
