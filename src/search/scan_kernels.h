// The byte scans of scan.h in each way this build has them: plain code,
// which every processor runs and which the others are held to, and vector
// code for the processors that have it. scan.cc picks one per call.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "search/checked_find.h"
#include "pattern/literal.h"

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

// The vector scans look at windows of 64 bytes, one bit of a mask for each
// byte: a kernel in the processor's vectors fills the masks of a number of
// windows, and plain code reads them.
inline constexpr size_t WINDOW = 64;
inline constexpr size_t MOST_WINDOWS = 64;

// The newlines, bars and digits of one window.
struct byte_masks {
	uint64_t newline;
	uint64_t bar;
	uint64_t digit;
};

// A byte looked for, and the bits OR-ed into a byte before comparing (0x20
// to fold a letter's case).
struct byte_probe {
	char byte;
	char fold;
};

// The kernels of one kind of vectors.
struct vector_kernels {
	// Sets masks[w] for each of the windows at bytes.
	void (*classify)(
	    const unsigned char *bytes, size_t windows, byte_masks *masks);
	// Sets masks[w] bit j when byte j of window w at a_bytes matches
	// probe a and the one at b_bytes matches probe b.
	void (*probe)(const unsigned char *a_bytes,
	    const unsigned char *b_bytes, size_t windows, byte_probe a,
	    byte_probe b, uint64_t *masks);
	// Sets, for each of the windows at bytes, newlines[w] to its
	// newlines, others[w] to its newlines and bars, and found[w] as probe
	// sets its masks for the bytes at_a and at_b further on; returns
	// non-zero when any of the windows holds a NUL.
	int (*scan)(const unsigned char *bytes, size_t at_a, size_t at_b,
	    size_t windows, byte_probe a, byte_probe b, uint64_t *newlines,
	    uint64_t *others, uint64_t *found);
};

#if defined(__SSE2__)
extern const vector_kernels SSE2_KERNELS; // x86
extern const vector_kernels AVX2_KERNELS; // x86 with AVX2
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
extern const vector_kernels NEON_KERNELS; // AArch64
#endif

// fixed_text_find with the kernels given.
const char *find_vector(const char *haystack, size_t length,
    const fixed_text *text, const vector_kernels *kernels);

// fixed_text_find_checked with the kernels given.
const char *find_checked_vector(const char *haystack, size_t length,
    const checked_find *find, const vector_kernels *kernels);

// lines_open_with_ids with the kernels given.
int ids_vector(const char *run, size_t length, size_t *count,
    const vector_kernels *kernels);
