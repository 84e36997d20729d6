// The context of a fixed-text find that checks the lines it passes over,
// shared by the scan's entry points (scan.h) and its kernels
// (scan_kernels.h).
#pragma once

#include <stddef.h>

#include "pattern/literal.h"

// What fixed_text_find_checked learnt of the lines it passed over.
struct lines_checked {
	size_t lines; // the newlines before the place found, or in the text
	int sound;    // 1 when each of those lines holds a "|" before any NUL
};

// The context of fixed_text_find_checked: the text, and where it tells
// what it learnt.
struct checked_find {
	const fixed_text *text;
	lines_checked *checked;
};
