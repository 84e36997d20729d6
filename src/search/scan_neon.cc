// The vector kernels of the scans in NEON, for AArch64 processors: the
// window layer of scan_windows.h in NEON.
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#include <stdint.h>

#include "search/scan_windows.h"

namespace {

// A window in four NEON vectors.
struct neon_window {
	uint8x16_t q[4];

	static neon_window load(const unsigned char *at)
	{
		return {{vld1q_u8(at), vld1q_u8(at + 16), vld1q_u8(at + 32),
		    vld1q_u8(at + 48)}};
	}
	static neon_window zero(void)
	{
		return {{vdupq_n_u8(0), vdupq_n_u8(0), vdupq_n_u8(0),
		    vdupq_n_u8(0)}};
	}
	static neon_window equal(neon_window w, unsigned char c)
	{
		for (uint8x16_t &q : w.q)
			q = vceqq_u8(q, vdupq_n_u8(c));
		return w;
	}
	static neon_window or_byte(neon_window w, unsigned char c)
	{
		for (uint8x16_t &q : w.q)
			q = vorrq_u8(q, vdupq_n_u8(c));
		return w;
	}
	static neon_window both(neon_window a, neon_window b)
	{
		for (int i = 0; i < 4; i++)
			a.q[i] = vandq_u8(a.q[i], b.q[i]);
		return a;
	}
	static neon_window either(neon_window a, neon_window b)
	{
		for (int i = 0; i < 4; i++)
			a.q[i] = vorrq_u8(a.q[i], b.q[i]);
		return a;
	}
	static neon_window digits(neon_window w)
	{
		for (uint8x16_t &q : w.q)
			q = vandq_u8(vcgeq_u8(q, vdupq_n_u8('0')),
			    vcleq_u8(q, vdupq_n_u8('9')));
		return w;
	}
	// Each byte keeps its own bit of eight, and pairwise sums gather
	// eight bytes' bits into one byte.
	static uint64_t mask(neon_window w)
	{
		static const uint8_t BITS[16] = {
		    1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
		const uint8x16_t bits = vld1q_u8(BITS);
		uint8x16_t low
		    = vpaddq_u8(vandq_u8(w.q[0], bits), vandq_u8(w.q[1], bits));
		uint8x16_t high
		    = vpaddq_u8(vandq_u8(w.q[2], bits), vandq_u8(w.q[3], bits));
		uint8x16_t sum = vpaddq_u8(low, high);

		sum = vpaddq_u8(sum, sum);
		return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
	}
	static int any(neon_window w)
	{
		return vmaxvq_u8(vorrq_u8(
			   vorrq_u8(w.q[0], w.q[1]), vorrq_u8(w.q[2], w.q[3])))
		    != 0;
	}
};

} // namespace

static void
classify_neon(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	classify_windows<neon_window>(bytes, windows, masks);
}

static void
probe_neon(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	probe_windows<neon_window>(a_bytes, b_bytes, windows, a, b, masks);
}

static int
scan_neon(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    byte_probe a, byte_probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found)
{
	return scan_windows<neon_window>(
	    bytes, at_a, at_b, windows, a, b, newlines, others, found);
}

const vector_kernels NEON_KERNELS = {classify_neon, probe_neon, scan_neon};
#endif
