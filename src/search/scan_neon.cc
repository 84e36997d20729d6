// The vector kernels of the scans in NEON, for AArch64 processors: those of
// scan_windows.h in vectors of 16 bytes.
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#include <stdint.h>

#include "search/scan_windows.h"

typedef signed char neon_bytes __attribute__((vector_size(16)));

// Returns the mask of a window in NEON vectors: each byte keeps its own bit
// of eight, and pairwise sums gather eight bytes' bits into one byte.
static uint64_t
window_mask(const byte_window<neon_bytes> &w)
{
	static const uint8_t BITS[16]
	    = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
	const uint8x16_t bits = vld1q_u8(BITS);
	uint8x16_t q[4];

	for (size_t i = 0; i < w.LANES; i++)
		q[i] = vandq_u8(vreinterpretq_u8_s8(w.lane[i]), bits);
	uint8x16_t sum
	    = vpaddq_u8(vpaddq_u8(q[0], q[1]), vpaddq_u8(q[2], q[3]));
	sum = vpaddq_u8(sum, sum);
	return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
}

static void
classify_neon(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	classify_windows<neon_bytes>(bytes, windows, masks);
}

static void
probe_neon(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	probe_windows<neon_bytes>(a_bytes, b_bytes, windows, a, b, masks);
}

static int
scan_neon(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    byte_probe a, byte_probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found)
{
	return scan_windows<neon_bytes>(
	    bytes, at_a, at_b, windows, a, b, newlines, others, found);
}

const vector_kernels NEON_KERNELS = {classify_neon, probe_neon, scan_neon};
#endif
