// The vector kernels of scan_kernels.h written once, over a layer that each
// kind of vectors provides: a type W holding one 64-byte window in the
// processor's vectors, with
//	W W::load(const unsigned char *at)	the window at at
//	W W::zero()				a window of NULs
//	W W::equal(W w, unsigned char c)	0xff where w holds c, else 0
//	W W::or_byte(W w, unsigned char c)	each byte of w OR-ed with c
//	W W::both(W a, W b), W::either(W a, W b)  bitwise AND and OR
//	W W::digits(W w)			0xff where w holds '0' to '9'
//	uint64_t W::mask(W w)			bit j set when byte j is 0xff
//	int W::any(W w)				non-zero when a byte is non-zero
// A kind whose vectors need a target attribute gives it to its layer and
// to the functions that call these (always inlined) ones.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "search/scan_kernels.h"

// Returns the bytes of w that match probe p.
template <class W>
[[gnu::always_inline]] inline W
window_matches(W w, byte_probe p)
{
	return W::equal(W::or_byte(w, static_cast<unsigned char>(p.fold)),
	    static_cast<unsigned char>(p.byte));
}

// Returns the window's places j where the byte at a_at + j matches probe a
// and the one at b_at + j matches probe b.
template <class W>
[[gnu::always_inline]] inline uint64_t
window_probe(const unsigned char *a_at, const unsigned char *b_at, byte_probe a,
    byte_probe b)
{
	return W::mask(W::both(window_matches(W::load(a_at), a),
	    window_matches(W::load(b_at), b)));
}

// The kernels' classify: sets masks[w] for each of the windows at bytes.
template <class W>
[[gnu::always_inline]] inline void
classify_windows(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	for (size_t w = 0; w < windows; w++) {
		W v = W::load(bytes + w * WINDOW);
		masks[w].newline = W::mask(W::equal(v, '\n'));
		masks[w].bar = W::mask(W::equal(v, '|'));
		masks[w].digit = W::mask(W::digits(v));
	}
}

// The kernels' probe: sets masks[w] bit j when byte j of window w at a_bytes
// matches probe a and the one at b_bytes matches probe b.
template <class W>
[[gnu::always_inline]] inline void
probe_windows(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	for (size_t w = 0; w < windows; w++)
		masks[w] = window_probe<W>(
		    a_bytes + w * WINDOW, b_bytes + w * WINDOW, a, b);
}

// The kernels' scan: the newlines, the newlines and bars, and the probe's
// mask of each of the windows at bytes; returns non-zero when one holds a
// NUL.
template <class W>
[[gnu::always_inline]] inline int
scan_windows(const unsigned char *bytes, size_t at_a, size_t at_b,
    size_t windows, byte_probe a, byte_probe b, uint64_t *newlines,
    uint64_t *others, uint64_t *found)
{
	W nul = W::zero();

	for (size_t w = 0; w < windows; w++) {
		const unsigned char *at = bytes + w * WINDOW;
		W v = W::load(at);
		W n = W::equal(v, '\n');
		nul = W::either(nul, W::equal(v, 0));
		newlines[w] = W::mask(n);
		others[w] = W::mask(W::either(n, W::equal(v, '|')));
		found[w] = window_probe<W>(at + at_a, at + at_b, a, b);
	}
	return W::any(nul);
}
