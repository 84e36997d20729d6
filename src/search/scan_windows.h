// The vector kernels of scan_kernels.h written once, over windows of 64
// bytes held in GNU vectors of signed bytes (V: 16 or 32 of them), which the
// compiler turns into the processor's instructions. A kind of vectors gives
// only the mask of a window, bit j for byte j:
//	uint64_t window_mask(const byte_window<V> &w)
// and calls the kernels below from functions with its target attribute,
// if it needs one: they are always inlined into the caller.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "search/scan_kernels.h"

// One 64-byte window in vectors of type V; a comparison leaves -1 in the
// bytes where it holds, 0 in the others.
template <class V> struct byte_window {
	static constexpr size_t LANES = WINDOW / sizeof(V);
	V lane[LANES];
};

// Returns the window at at.
template <class V>
[[gnu::always_inline]] inline byte_window<V>
window_load(const unsigned char *at)
{
	byte_window<V> w;

	// Lane by lane: each copy is one unaligned load of the vector.
	for (size_t i = 0; i < w.LANES; i++)
		memcpy(&w.lane[i], at + i * sizeof(V), sizeof(V));
	return w;
}

// Returns -1 where w holds c.
template <class V>
[[gnu::always_inline]] inline byte_window<V>
window_equal(const byte_window<V> &w, char c)
{
	byte_window<V> r;

	for (size_t i = 0; i < w.LANES; i++)
		r.lane[i] = w.lane[i] == static_cast<signed char>(c);
	return r;
}

// Returns -1 where a or b is.
template <class V>
[[gnu::always_inline]] inline byte_window<V>
window_either(const byte_window<V> &a, const byte_window<V> &b)
{
	byte_window<V> r;

	for (size_t i = 0; i < a.LANES; i++)
		r.lane[i] = a.lane[i] | b.lane[i];
	return r;
}

// Returns -1 where w holds a digit: bytes above 127 are negative.
template <class V>
[[gnu::always_inline]] inline byte_window<V>
window_digits(const byte_window<V> &w)
{
	byte_window<V> r;

	for (size_t i = 0; i < w.LANES; i++)
		r.lane[i] = (w.lane[i] >= '0') & (w.lane[i] <= '9');
	return r;
}

// Returns -1 where the window at a_at matches probe a and the one at b_at
// probe b.
template <class V>
[[gnu::always_inline]] inline byte_window<V>
window_probe(const unsigned char *a_at, const unsigned char *b_at, byte_probe a,
    byte_probe b)
{
	byte_window<V> wa = window_load<V>(a_at), wb = window_load<V>(b_at), r;

	for (size_t i = 0; i < r.LANES; i++)
		r.lane[i] = ((wa.lane[i] | static_cast<signed char>(a.fold))
				== static_cast<signed char>(a.byte))
		    & ((wb.lane[i] | static_cast<signed char>(b.fold))
			== static_cast<signed char>(b.byte));
	return r;
}

// The kernels' classify: sets masks[w] for each of the windows at bytes.
template <class V>
[[gnu::always_inline]] inline void
classify_windows(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	for (size_t w = 0; w < windows; w++) {
		byte_window<V> v = window_load<V>(bytes + w * WINDOW);
		masks[w].newline = window_mask(window_equal(v, '\n'));
		masks[w].bar = window_mask(window_equal(v, '|'));
		masks[w].digit = window_mask(window_digits(v));
	}
}

// The kernels' probe: sets masks[w] bit j when byte j of window w at a_bytes
// matches probe a and the one at b_bytes matches probe b.
template <class V>
[[gnu::always_inline]] inline void
probe_windows(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	for (size_t w = 0; w < windows; w++)
		masks[w] = window_mask(window_probe<V>(
		    a_bytes + w * WINDOW, b_bytes + w * WINDOW, a, b));
}

// The kernels' scan: the newlines, the newlines and bars, and the probe's
// mask of each of the windows at bytes; returns non-zero when one holds a
// NUL.
template <class V>
[[gnu::always_inline]] inline int
scan_windows(const unsigned char *bytes, size_t at_a, size_t at_b,
    size_t windows, byte_probe a, byte_probe b, uint64_t *newlines,
    uint64_t *others, uint64_t *found)
{
	byte_window<V> nul = {};

	for (size_t w = 0; w < windows; w++) {
		const unsigned char *at = bytes + w * WINDOW;
		byte_window<V> v = window_load<V>(at);
		byte_window<V> n = window_equal(v, '\n');
		nul = window_either(nul, window_equal(v, '\0'));
		newlines[w] = window_mask(n);
		others[w] = window_mask(window_either(n, window_equal(v, '|')));
		found[w]
		    = window_mask(window_probe<V>(at + at_a, at + at_b, a, b));
	}
	return window_mask(nul) != 0;
}
