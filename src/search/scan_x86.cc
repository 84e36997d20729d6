// The vector kernels of the scans in SSE2 and AVX2, for x86 processors: the
// window layer of scan_windows.h in each.
#if defined(__SSE2__)
#include <immintrin.h>
#include <stdint.h>

#include "search/scan_windows.h"

namespace {

// A window in four SSE2 vectors.
struct sse2_window {
	__m128i q[4];

	static sse2_window load(const unsigned char *at)
	{
		sse2_window w;
		for (int i = 0; i < 4; i++)
			w.q[i] = _mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(at + 16 * i));
		return w;
	}
	static sse2_window zero(void)
	{
		return {{_mm_setzero_si128(), _mm_setzero_si128(),
		    _mm_setzero_si128(), _mm_setzero_si128()}};
	}
	static sse2_window equal(sse2_window w, unsigned char c)
	{
		const __m128i v = _mm_set1_epi8(static_cast<char>(c));
		for (__m128i &q : w.q)
			q = _mm_cmpeq_epi8(q, v);
		return w;
	}
	static sse2_window or_byte(sse2_window w, unsigned char c)
	{
		const __m128i v = _mm_set1_epi8(static_cast<char>(c));
		for (__m128i &q : w.q)
			q = _mm_or_si128(q, v);
		return w;
	}
	static sse2_window both(sse2_window a, sse2_window b)
	{
		for (int i = 0; i < 4; i++)
			a.q[i] = _mm_and_si128(a.q[i], b.q[i]);
		return a;
	}
	static sse2_window either(sse2_window a, sse2_window b)
	{
		for (int i = 0; i < 4; i++)
			a.q[i] = _mm_or_si128(a.q[i], b.q[i]);
		return a;
	}
	static sse2_window digits(sse2_window w)
	{
		const __m128i below = _mm_set1_epi8('0' - 1);
		const __m128i above = _mm_set1_epi8('9' + 1);
		// Signed comparisons: bytes above 127 are below '0'.
		for (__m128i &q : w.q)
			q = _mm_and_si128(
			    _mm_cmpgt_epi8(q, below), _mm_cmplt_epi8(q, above));
		return w;
	}
	static uint64_t mask(sse2_window w)
	{
		uint64_t m = 0;
		for (int i = 0; i < 4; i++)
			m |= static_cast<uint64_t>(static_cast<uint16_t>(
				 _mm_movemask_epi8(w.q[i])))
			    << 16 * i;
		return m;
	}
	static int any(sse2_window w)
	{
		return _mm_movemask_epi8(
		    _mm_or_si128(_mm_or_si128(w.q[0], w.q[1]),
			_mm_or_si128(w.q[2], w.q[3])));
	}
};

// A window in two AVX2 vectors.
struct avx2_window {
	__m256i h[2];

	[[gnu::target("avx2")]] static avx2_window load(const unsigned char *at)
	{
		return {
		    {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(at)),
			_mm256_loadu_si256(
			    reinterpret_cast<const __m256i *>(at + 32))}};
	}
	[[gnu::target("avx2")]] static avx2_window zero(void)
	{
		return {{_mm256_setzero_si256(), _mm256_setzero_si256()}};
	}
	[[gnu::target("avx2")]] static avx2_window equal(
	    avx2_window w, unsigned char c)
	{
		const __m256i v = _mm256_set1_epi8(static_cast<char>(c));
		return {{_mm256_cmpeq_epi8(w.h[0], v),
		    _mm256_cmpeq_epi8(w.h[1], v)}};
	}
	[[gnu::target("avx2")]] static avx2_window or_byte(
	    avx2_window w, unsigned char c)
	{
		const __m256i v = _mm256_set1_epi8(static_cast<char>(c));
		return {
		    {_mm256_or_si256(w.h[0], v), _mm256_or_si256(w.h[1], v)}};
	}
	[[gnu::target("avx2")]] static avx2_window both(
	    avx2_window a, avx2_window b)
	{
		return {{_mm256_and_si256(a.h[0], b.h[0]),
		    _mm256_and_si256(a.h[1], b.h[1])}};
	}
	[[gnu::target("avx2")]] static avx2_window either(
	    avx2_window a, avx2_window b)
	{
		return {{_mm256_or_si256(a.h[0], b.h[0]),
		    _mm256_or_si256(a.h[1], b.h[1])}};
	}
	[[gnu::target("avx2")]] static avx2_window digits(avx2_window w)
	{
		const __m256i below = _mm256_set1_epi8('0' - 1);
		const __m256i above = _mm256_set1_epi8('9' + 1);
		// Signed comparisons: bytes above 127 are below '0'.
		for (__m256i &h : w.h)
			h = _mm256_and_si256(_mm256_cmpgt_epi8(h, below),
			    _mm256_cmpgt_epi8(above, h));
		return w;
	}
	[[gnu::target("avx2")]] static uint64_t mask(avx2_window w)
	{
		return static_cast<uint32_t>(_mm256_movemask_epi8(w.h[0]))
		    | static_cast<uint64_t>(
			  static_cast<uint32_t>(_mm256_movemask_epi8(w.h[1])))
		    << 32;
	}
	[[gnu::target("avx2")]] static int any(avx2_window w)
	{
		return _mm256_movemask_epi8(_mm256_or_si256(w.h[0], w.h[1]));
	}
};

} // namespace

static void
classify_sse2(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	classify_windows<sse2_window>(bytes, windows, masks);
}

static void
probe_sse2(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	probe_windows<sse2_window>(a_bytes, b_bytes, windows, a, b, masks);
}

static int
scan_sse2(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    byte_probe a, byte_probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found)
{
	return scan_windows<sse2_window>(
	    bytes, at_a, at_b, windows, a, b, newlines, others, found);
}

[[gnu::target("avx2")]] static void
classify_avx2(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	classify_windows<avx2_window>(bytes, windows, masks);
}

[[gnu::target("avx2")]] static void
probe_avx2(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	probe_windows<avx2_window>(a_bytes, b_bytes, windows, a, b, masks);
}

[[gnu::target("avx2")]] static int
scan_avx2(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    byte_probe a, byte_probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found)
{
	return scan_windows<avx2_window>(
	    bytes, at_a, at_b, windows, a, b, newlines, others, found);
}

const vector_kernels SSE2_KERNELS = {classify_sse2, probe_sse2, scan_sse2};
const vector_kernels AVX2_KERNELS = {classify_avx2, probe_avx2, scan_avx2};
#endif
