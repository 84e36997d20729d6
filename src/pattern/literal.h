// The fixed text every match of a pattern holds, so that a scan runs the
// expression only on the lines that hold it: the longest run of plain
// characters, no repetition on them, in a pattern without an alternation
// outside a group. What the analysis does not read for certain yields none;
// under REG_ICASE (ASCII letters fold), neither does a byte above 127.
#pragma once

#include <stddef.h>

#include "pattern/ere_tree.h"

inline constexpr size_t FIXED_TEXT_SIZE = 1024;

// A text every match holds; length 0 when there is none to rely on.
struct fixed_text {
	char bytes[FIXED_TEXT_SIZE]; // lower case when fold is set
	size_t length;
	int fold;  // ASCII letters of the text match in either case
	int whole; // the pattern is the text written plainly: a text that
		   // holds it has a match where it holds it
	size_t probes[2]; // two places of rare bytes, compared first
};

// Sets *text to the longest fixed text of the pattern of tree, with
// REG_ICASE when the tree was parsed for it, or to length 0. A run longer
// than the buffer is cut to its start, which every match holds as well.
void fixed_text_of(fixed_text *text, const ere_tree *tree);

// Sets *text as fixed_text_of does for pattern, with REG_ICASE when icase is
// non-zero.
void fixed_text_extract(fixed_text *text, const char *pattern, int icase);

// Returns c in lower case when it is an ASCII capital, else c.
inline unsigned char
ascii_lower(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}
