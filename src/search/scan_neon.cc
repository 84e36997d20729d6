// The vector kernels of the scans in NEON, for AArch64 processors.
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#include <stdint.h>

#include "search/scan_kernels.h"

// Returns the mask of the 64 bytes of four comparisons (each byte 0xff or
// 0), bit j for byte j: each byte keeps its own bit of eight, and pairwise
// sums gather eight bytes' bits into one byte.
static uint64_t
mask_of(uint8x16_t q0, uint8x16_t q1, uint8x16_t q2, uint8x16_t q3)
{
	static const uint8_t BITS[16]
	    = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
	const uint8x16_t bits = vld1q_u8(BITS);
	uint8x16_t low = vpaddq_u8(vandq_u8(q0, bits), vandq_u8(q1, bits));
	uint8x16_t high = vpaddq_u8(vandq_u8(q2, bits), vandq_u8(q3, bits));
	uint8x16_t sum = vpaddq_u8(low, high);

	sum = vpaddq_u8(sum, sum);
	return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
}

// Returns the bytes of v that match probe p (0xff), the others 0.
static uint8x16_t
matches(uint8x16_t v, byte_probe p)
{
	return vceqq_u8(vorrq_u8(v, vdupq_n_u8(static_cast<uint8_t>(p.fold))),
	    vdupq_n_u8(static_cast<uint8_t>(p.byte)));
}

// Sets masks[w] for each of the windows at bytes.
static void
classify_neon(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	uint8x16_t newline[4], bar[4], digit[4];

	for (size_t w = 0; w < windows; w++) {
		for (int q = 0; q < 4; q++) {
			uint8x16_t v = vld1q_u8(bytes + w * WINDOW + 16 * q);
			newline[q] = vceqq_u8(v, vdupq_n_u8('\n'));
			bar[q] = vceqq_u8(v, vdupq_n_u8('|'));
			digit[q] = vandq_u8(vcgeq_u8(v, vdupq_n_u8('0')),
			    vcleq_u8(v, vdupq_n_u8('9')));
		}
		masks[w].newline
		    = mask_of(newline[0], newline[1], newline[2], newline[3]);
		masks[w].bar = mask_of(bar[0], bar[1], bar[2], bar[3]);
		masks[w].digit
		    = mask_of(digit[0], digit[1], digit[2], digit[3]);
	}
}

// Sets masks[w] bit j when byte j of window w at a_bytes matches probe a and
// the one at b_bytes matches probe b.
static void
probe_neon(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	uint8x16_t m[4];

	for (size_t w = 0; w < windows; w++) {
		for (int q = 0; q < 4; q++) {
			size_t at = w * WINDOW + 16 * q;
			m[q] = vandq_u8(matches(vld1q_u8(a_bytes + at), a),
			    matches(vld1q_u8(b_bytes + at), b));
		}
		masks[w] = mask_of(m[0], m[1], m[2], m[3]);
	}
}

// Sets newlines[w], others[w] and found[w] for each of the windows at bytes
// as the kernels' scan does; returns non-zero when one holds a NUL.
static int
scan_neon(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    byte_probe a, byte_probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found)
{
	uint8x16_t nul = vdupq_n_u8(0);
	uint8x16_t n[4], o[4], f[4];

	for (size_t w = 0; w < windows; w++) {
		for (int q = 0; q < 4; q++) {
			const unsigned char *at = bytes + w * WINDOW + 16 * q;
			uint8x16_t v = vld1q_u8(at);
			n[q] = vceqq_u8(v, vdupq_n_u8('\n'));
			o[q] = vorrq_u8(n[q], vceqq_u8(v, vdupq_n_u8('|')));
			nul = vorrq_u8(nul, vceqq_u8(v, vdupq_n_u8(0)));
			f[q] = vandq_u8(matches(vld1q_u8(at + at_a), a),
			    matches(vld1q_u8(at + at_b), b));
		}
		newlines[w] = mask_of(n[0], n[1], n[2], n[3]);
		others[w] = mask_of(o[0], o[1], o[2], o[3]);
		found[w] = mask_of(f[0], f[1], f[2], f[3]);
	}
	return vmaxvq_u8(nul) != 0;
}

const vector_kernels NEON_KERNELS = {classify_neon, probe_neon, scan_neon};
#endif
