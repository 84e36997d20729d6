// The vector kernels of the scans in SSE2 and AVX2, for x86 processors:
// those of scan_windows.h in vectors of 16 and of 32 bytes.
#if defined(__SSE2__)
#include <immintrin.h>
#include <stdint.h>

#include "search/scan_windows.h"

// Binds the shared window templates to two vector widths. Each kernel instantiates one template
// with its vector type, and the template calls back the window_mask overload for that type to pack
// comparison results into 64 bits. Callers reach the kernels through the two tables at the end,
// and must pick the AVX2 one only on a processor that has it.
typedef signed char sse2_bytes __attribute__((vector_size(16)));
typedef signed char avx2_bytes __attribute__((vector_size(32)));

// Returns the mask of a window in SSE2 vectors.
static uint64_t
window_mask(const byte_window<sse2_bytes> &w)
{
	uint64_t mask = 0;

	// Byte 5 of lane 2 lands in bit 2 * 16 + 5 = 37. Widening comes before the shift, as an int
	// cannot be shifted by 32 or 48.
	for (size_t i = 0; i < w.LANES; i++)
		mask |= static_cast<uint64_t>(
			    static_cast<uint16_t>(_mm_movemask_epi8(
				reinterpret_cast<__m128i>(w.lane[i]))))
		    << 16 * i;
	return mask;
}

// Returns the mask of a window in AVX2 vectors.
[[gnu::target("avx2")]] static uint64_t
window_mask(const byte_window<avx2_bytes> &w)
{
	// A match in byte 31 makes the int result negative; without the uint32_t cast, widening would
	// copy its sign into bits 32 to 63.
	return static_cast<uint32_t>(
		   _mm256_movemask_epi8(reinterpret_cast<__m256i>(w.lane[0])))
	    | static_cast<uint64_t>(static_cast<uint32_t>(
		  _mm256_movemask_epi8(reinterpret_cast<__m256i>(w.lane[1]))))
	    << 32;
}

static void
classify_sse2(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	classify_windows<sse2_bytes>(bytes, windows, masks);
}

static void
probe_sse2(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	probe_windows<sse2_bytes>(a_bytes, b_bytes, windows, a, b, masks);
}

static int
scan_sse2(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    byte_probe a, byte_probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found)
{
	return scan_windows<sse2_bytes>(
	    bytes, at_a, at_b, windows, a, b, newlines, others, found);
}

// The target must cover the inlined template body, AVX2 intrinsics included.
[[gnu::target("avx2")]] static void
classify_avx2(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	classify_windows<avx2_bytes>(bytes, windows, masks);
}

[[gnu::target("avx2")]] static void
probe_avx2(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	probe_windows<avx2_bytes>(a_bytes, b_bytes, windows, a, b, masks);
}

[[gnu::target("avx2")]] static int
scan_avx2(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    byte_probe a, byte_probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found)
{
	return scan_windows<avx2_bytes>(
	    bytes, at_a, at_b, windows, a, b, newlines, others, found);
}

// Initialisers are positional: classify, probe, scan.
const vector_kernels SSE2_KERNELS = {classify_sse2, probe_sse2, scan_sse2};
const vector_kernels AVX2_KERNELS = {classify_avx2, probe_avx2, scan_avx2};
#endif
