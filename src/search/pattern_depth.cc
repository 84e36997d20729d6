#include <string.h>

#include "search/pattern_depth.h"

// Returns the index just past the bracket expression that opens at
// pattern[i], or the pattern's end when it is not closed.
static size_t
skip_bracket(const char *pattern, size_t i)
{
	size_t j = i + 1;

	if (pattern[j] == '^')
		j++;
	// A "]" first in the list is a member.
	if (pattern[j] == ']')
		j++;
	while (pattern[j] != '\0' && pattern[j] != ']') {
		char open = pattern[j + 1];
		if (pattern[j] == '['
		    && (open == ':' || open == '.' || open == '=')) {
			const char close[] = {open, ']', '\0'};
			const char *end = strstr(pattern + j + 2, close);
			if (end == nullptr)
				return strlen(pattern);
			j = static_cast<size_t>(end - pattern) + 2;
			continue;
		}
		j++;
	}
	return pattern[j] == ']' ? j + 1 : j;
}

// Returns the index just past the interval that opens at pattern[i] ("{"
// and a digit), or 0 when it is no interval.
static size_t
skip_interval(const char *pattern, size_t i)
{
	if (pattern[i + 1] < '0' || pattern[i + 1] > '9')
		return 0;
	const char *end = strchr(pattern + i, '}');
	return end == nullptr ? 0 : static_cast<size_t>(end - pattern) + 1;
}

// One group being read: the deepest of its parts so far and the depth of
// the last atom, which a repetition deepens.
struct depth_frame {
	size_t deepest;
	size_t last;
};

size_t
pattern_depth(const char *pattern)
{
	size_t open = 0, i = 0;
	depth_frame frames[MAX_PATTERN_DEPTH + 1];
	depth_frame top = {0, 0};

	while (pattern[i] != '\0') {
		char c = pattern[i];
		size_t next = i + 1, atom = 1;
		bool repeat = false;
		switch (c) {
		case '\\':
			next = pattern[i + 1] != '\0' ? i + 2 : i + 1;
			break;
		case '[':
			next = skip_bracket(pattern, i);
			break;
		case '(':
			// Past the limit the answer is known already.
			if (open == MAX_PATTERN_DEPTH + 1)
				return open + 1;
			frames[open++] = top;
			top = {0, 0};
			i = next;
			continue;
		case ')':
			if (open > 0) {
				atom = top.deepest + 1;
				top = frames[--open];
			}
			break;
		case '*':
		case '+':
		case '?':
			repeat = true;
			break;
		case '{':
			if (size_t end = skip_interval(pattern, i); end != 0) {
				next = end;
				repeat = true;
			}
			break;
		case '|':
			top.last = 0;
			i = next;
			continue;
		default:
			break;
		}
		if (repeat)
			atom = top.last + 1;
		top.last = atom;
		if (atom > top.deepest)
			top.deepest = atom;
		i = next;
	}
	// Groups left open: regcomp refuses the pattern anyway.
	while (open > 0) {
		size_t inner = top.deepest + 1;
		top = frames[--open];
		if (inner > top.deepest)
			top.deepest = inner;
	}
	return top.deepest;
}
