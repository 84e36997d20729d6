// What a pattern says about the texts it can match, so that a scan runs the
// regular expression only on the lines that might match: the fixed text
// that every match holds, found with a fast search before regexec is asked.
//
// The analysis is conservative. It reads a POSIX extended expression as a
// concatenation of atoms and takes a run of plain characters that no
// repetition applies to; anything it does not understand for certain (an
// alternation outside a group, an escape other than of a special character,
// an interval it cannot read, a stray parenthesis) yields no fixed text, and
// the caller runs regexec on every line. Under REG_ICASE letters match in
// either case (ASCII only, as in the C locale the program runs in); a
// pattern with a byte above 127 then yields no fixed text at all.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr size_t FIXED_TEXT_SIZE = 1024;

// The ways the byte scans below can run: plain code, one byte at a time, on
// every processor; vectors of SSE2 and AVX2 on x86 processors that have
// them, of NEON on AArch64. A later one is the faster.
enum scan_kernel {
	SCAN_PORTABLE,
	SCAN_SSE2,
	SCAN_AVX2,
	SCAN_NEON,
	SCAN_KERNELS
};

// Returns 1 when this build has kernel and the processor runs it, else 0.
int scan_kernel_available(scan_kernel kernel);

// Returns the fastest available kernel, which the scans use unless told.
scan_kernel scan_kernel_best(void);

// Makes the scans use kernel, which must be available (for the tests, which
// hold each kernel to the portable one); SCAN_KERNELS goes back to the best.
void scan_kernel_use(scan_kernel kernel);

// A text every match holds; length 0 when there is none to rely on.
struct fixed_text {
	char bytes[FIXED_TEXT_SIZE]; // lower case when fold is set
	size_t length;
	int fold;  // ASCII letters of the text match in either case
	int whole; // the pattern is the text written plainly: a text that
		   // holds it has a match where it holds it
	size_t probes[2]; // two places of rare bytes, compared first
};

// Sets *text to the longest fixed text of pattern (extended syntax, with
// REG_ICASE when icase is non-zero), or to length 0. A run longer than the
// buffer is cut to its start, which every match holds as well.
void fixed_text_extract(fixed_text *text, const char *pattern, int icase);

// Returns the first occurrence of the fixed_text context in the length bytes
// at haystack, or null; a line_finder.
const char *fixed_text_find(
    const char *haystack, size_t length, const void *context);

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

// Like fixed_text_find with a checked_find context, which it also fills in
// for the bytes before the place it returns (all the bytes when it returns
// null); the bytes begin a line. sound 0 says only that it could not tell.
const char *fixed_text_find_checked(
    const char *haystack, size_t length, const void *context);

// Returns 1 when pattern is ".*", which matches every text, else 0.
int pattern_matches_all(const char *pattern);

// Returns 1 and sets *count to the number of lines in the run (whole lines,
// each ended by a newline) when every one of them opens with digits, perhaps
// none, and then "|"; returns 0, leaving *count alone, when one does not.
int lines_open_with_ids(const char *run, size_t length, size_t *count);
