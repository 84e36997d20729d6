// The byte scans of the plist and index lines: the search for a fixed text
// (literal.h), with or without a check of the lines it passes over, and the
// check that lines open with ids, each in the fastest kernel this build and
// processor have.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pattern/literal.h"
#include "search/checked_find.h"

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

// Returns the first occurrence of the fixed_text context in the length bytes
// at haystack, or null; a line_finder.
const char *fixed_text_find(
    const char *haystack, size_t length, const void *context);

// Like fixed_text_find with a checked_find context, which it also fills in
// for the bytes before the place it returns (all the bytes when it returns
// null); the bytes begin a line. sound 0 says only that it could not tell.
const char *fixed_text_find_checked(
    const char *haystack, size_t length, const void *context);

// Returns 1 and sets *count to the number of lines in the run (whole lines,
// each ended by a newline) when every one of them opens with digits, perhaps
// none, and then "|"; returns 0, leaving *count alone, when one does not.
int lines_open_with_ids(const char *run, size_t length, size_t *count);
