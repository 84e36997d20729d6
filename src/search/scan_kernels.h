// The byte scans of scan.h in each way this build has them: plain code,
// which every processor runs and which the others are held to, and vector
// code for the processors that have it. scan.cc picks one per call.
#pragma once

#include <stddef.h>
#include <string.h>

#include "search/scan.h"

// Returns c in lower case when it is an ASCII capital, else c.
inline unsigned char
ascii_lower(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

// Returns 1 when the text's length bytes at place are the text.
inline int
holds_text_at(const fixed_text *text, const unsigned char *place)
{
	if (!text->fold)
		return memcmp(place, text->bytes, text->length) == 0;
	for (size_t i = 0; i < text->length; i++) {
		if (ascii_lower(place[i])
		    != static_cast<unsigned char>(text->bytes[i]))
			return 0;
	}
	return 1;
}

// fixed_text_find one byte at a time.
const char *find_portable(
    const char *haystack, size_t length, const fixed_text *text);

// fixed_text_find_checked one byte at a time.
const char *find_checked_portable(
    const char *haystack, size_t length, const checked_find *find);

// lines_open_with_ids one byte at a time.
int ids_portable(const char *run, size_t length, size_t *count);

#if defined(__SSE2__)
// fixed_text_find in AVX2 vectors when avx2 is set, else in SSE2.
const char *find_x86(
    const char *haystack, size_t length, const fixed_text *text, int avx2);

// fixed_text_find_checked in AVX2 vectors when avx2 is set, else in SSE2.
const char *find_checked_x86(
    const char *haystack, size_t length, const checked_find *find, int avx2);

// lines_open_with_ids in AVX2 vectors when avx2 is set, else in SSE2.
int ids_x86(const char *run, size_t length, size_t *count, int avx2);
#endif
