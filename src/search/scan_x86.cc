// The vector kernels of the scans in SSE2 and AVX2, for x86 processors.
#if defined(__SSE2__)
#include <immintrin.h>
#include <stdint.h>

#include "search/scan_kernels.h"

// Returns the mask of two 32-bit halves.
static uint64_t
join_halves(int low, int high)
{
	return static_cast<uint32_t>(low)
	    | static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32;
}

// Returns the mask of four 16-bit quarters.
static uint64_t
join_quarters(int q0, int q1, int q2, int q3)
{
	return static_cast<uint16_t>(q0)
	    | static_cast<uint64_t>(static_cast<uint16_t>(q1)) << 16
	    | static_cast<uint64_t>(static_cast<uint16_t>(q2)) << 32
	    | static_cast<uint64_t>(static_cast<uint16_t>(q3)) << 48;
}

// Sets masks[w] for each of the windows at bytes.
[[gnu::target("avx2")]] static void
classify_avx2(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	const __m256i newline = _mm256_set1_epi8('\n');
	const __m256i bar = _mm256_set1_epi8('|');
	const __m256i below = _mm256_set1_epi8('0' - 1);
	const __m256i above = _mm256_set1_epi8('9' + 1);
	int m[2][3];

	for (size_t w = 0; w < windows; w++) {
		for (int h = 0; h < 2; h++) {
			__m256i v = _mm256_loadu_si256(
			    reinterpret_cast<const __m256i *>(
				bytes + w * WINDOW + 32 * h));
			// Signed comparisons: bytes above 127 are below '0'.
			m[h][0] = _mm256_movemask_epi8(
			    _mm256_cmpeq_epi8(v, newline));
			m[h][1]
			    = _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, bar));
			m[h][2] = _mm256_movemask_epi8(
			    _mm256_and_si256(_mm256_cmpgt_epi8(v, below),
				_mm256_cmpgt_epi8(above, v)));
		}
		masks[w].newline = join_halves(m[0][0], m[1][0]);
		masks[w].bar = join_halves(m[0][1], m[1][1]);
		masks[w].digit = join_halves(m[0][2], m[1][2]);
	}
}

// classify_avx2 in SSE2.
static void
classify_sse2(const unsigned char *bytes, size_t windows, byte_masks *masks)
{
	const __m128i newline = _mm_set1_epi8('\n');
	const __m128i bar = _mm_set1_epi8('|');
	const __m128i below = _mm_set1_epi8('0' - 1);
	const __m128i above = _mm_set1_epi8('9' + 1);
	int m[4][3];

	for (size_t w = 0; w < windows; w++) {
		for (int q = 0; q < 4; q++) {
			__m128i v
			    = _mm_loadu_si128(reinterpret_cast<const __m128i *>(
				bytes + w * WINDOW + 16 * q));
			m[q][0] = _mm_movemask_epi8(_mm_cmpeq_epi8(v, newline));
			m[q][1] = _mm_movemask_epi8(_mm_cmpeq_epi8(v, bar));
			m[q][2] = _mm_movemask_epi8(
			    _mm_and_si128(_mm_cmpgt_epi8(v, below),
				_mm_cmplt_epi8(v, above)));
		}
		masks[w].newline
		    = join_quarters(m[0][0], m[1][0], m[2][0], m[3][0]);
		masks[w].bar
		    = join_quarters(m[0][1], m[1][1], m[2][1], m[3][1]);
		masks[w].digit
		    = join_quarters(m[0][2], m[1][2], m[2][2], m[3][2]);
	}
}

// Sets masks[w] bit j when byte j of window w at a_bytes matches probe a and
// the one at b_bytes matches probe b.
[[gnu::target("avx2")]] static void
probe_avx2(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	const __m256i a_byte = _mm256_set1_epi8(a.byte);
	const __m256i a_fold = _mm256_set1_epi8(a.fold);
	const __m256i b_byte = _mm256_set1_epi8(b.byte);
	const __m256i b_fold = _mm256_set1_epi8(b.fold);
	int m[2];

	for (size_t w = 0; w < windows; w++) {
		for (int h = 0; h < 2; h++) {
			size_t at = w * WINDOW + 32 * h;
			__m256i va = _mm256_loadu_si256(
			    reinterpret_cast<const __m256i *>(a_bytes + at));
			__m256i vb = _mm256_loadu_si256(
			    reinterpret_cast<const __m256i *>(b_bytes + at));
			m[h] = _mm256_movemask_epi8(_mm256_and_si256(
			    _mm256_cmpeq_epi8(
				_mm256_or_si256(va, a_fold), a_byte),
			    _mm256_cmpeq_epi8(
				_mm256_or_si256(vb, b_fold), b_byte)));
		}
		masks[w] = join_halves(m[0], m[1]);
	}
}

// probe_avx2 in SSE2.
static void
probe_sse2(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, byte_probe a, byte_probe b, uint64_t *masks)
{
	const __m128i a_byte = _mm_set1_epi8(a.byte);
	const __m128i a_fold = _mm_set1_epi8(a.fold);
	const __m128i b_byte = _mm_set1_epi8(b.byte);
	const __m128i b_fold = _mm_set1_epi8(b.fold);
	int m[4];

	for (size_t w = 0; w < windows; w++) {
		for (int q = 0; q < 4; q++) {
			size_t at = w * WINDOW + 16 * q;
			__m128i va = _mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(a_bytes + at));
			__m128i vb = _mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(b_bytes + at));
			m[q] = _mm_movemask_epi8(_mm_and_si128(
			    _mm_cmpeq_epi8(_mm_or_si128(va, a_fold), a_byte),
			    _mm_cmpeq_epi8(_mm_or_si128(vb, b_fold), b_byte)));
		}
		masks[w] = join_quarters(m[0], m[1], m[2], m[3]);
	}
}

// Sets, for each of the windows at bytes, newlines[w] to its newlines,
// others[w] to its newlines and bars, and found[w] as probe_avx2 sets its
// masks; returns non-zero when any of the windows holds a NUL.
[[gnu::target("avx2")]] static int
scan_avx2(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    byte_probe a, byte_probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found)
{
	const __m256i newline = _mm256_set1_epi8('\n');
	const __m256i bar = _mm256_set1_epi8('|');
	const __m256i a_byte = _mm256_set1_epi8(a.byte);
	const __m256i a_fold = _mm256_set1_epi8(a.fold);
	const __m256i b_byte = _mm256_set1_epi8(b.byte);
	const __m256i b_fold = _mm256_set1_epi8(b.fold);
	__m256i nul = _mm256_setzero_si256();
	int m[3][2];

	for (size_t w = 0; w < windows; w++) {
		for (int h = 0; h < 2; h++) {
			const unsigned char *at = bytes + w * WINDOW + 32 * h;
			__m256i v = _mm256_loadu_si256(
			    reinterpret_cast<const __m256i *>(at));
			__m256i va = _mm256_loadu_si256(
			    reinterpret_cast<const __m256i *>(at + at_a));
			__m256i vb = _mm256_loadu_si256(
			    reinterpret_cast<const __m256i *>(at + at_b));
			__m256i n = _mm256_cmpeq_epi8(v, newline);
			nul = _mm256_or_si256(
			    nul, _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
			m[0][h] = _mm256_movemask_epi8(n);
			m[1][h] = _mm256_movemask_epi8(
			    _mm256_or_si256(n, _mm256_cmpeq_epi8(v, bar)));
			m[2][h] = _mm256_movemask_epi8(_mm256_and_si256(
			    _mm256_cmpeq_epi8(
				_mm256_or_si256(va, a_fold), a_byte),
			    _mm256_cmpeq_epi8(
				_mm256_or_si256(vb, b_fold), b_byte)));
		}
		newlines[w] = join_halves(m[0][0], m[0][1]);
		others[w] = join_halves(m[1][0], m[1][1]);
		found[w] = join_halves(m[2][0], m[2][1]);
	}
	return _mm256_movemask_epi8(nul);
}

// scan_avx2 in SSE2.
static int
scan_sse2(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    byte_probe a, byte_probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found)
{
	const __m128i newline = _mm_set1_epi8('\n');
	const __m128i bar = _mm_set1_epi8('|');
	const __m128i a_byte = _mm_set1_epi8(a.byte);
	const __m128i a_fold = _mm_set1_epi8(a.fold);
	const __m128i b_byte = _mm_set1_epi8(b.byte);
	const __m128i b_fold = _mm_set1_epi8(b.fold);
	__m128i nul = _mm_setzero_si128();
	int m[3][4];

	for (size_t w = 0; w < windows; w++) {
		for (int q = 0; q < 4; q++) {
			const unsigned char *at = bytes + w * WINDOW + 16 * q;
			__m128i v = _mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(at));
			__m128i va = _mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(at + at_a));
			__m128i vb = _mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(at + at_b));
			__m128i n = _mm_cmpeq_epi8(v, newline);
			nul = _mm_or_si128(
			    nul, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
			m[0][q] = _mm_movemask_epi8(n);
			m[1][q] = _mm_movemask_epi8(
			    _mm_or_si128(n, _mm_cmpeq_epi8(v, bar)));
			m[2][q] = _mm_movemask_epi8(_mm_and_si128(
			    _mm_cmpeq_epi8(_mm_or_si128(va, a_fold), a_byte),
			    _mm_cmpeq_epi8(_mm_or_si128(vb, b_fold), b_byte)));
		}
		newlines[w] = join_quarters(m[0][0], m[0][1], m[0][2], m[0][3]);
		others[w] = join_quarters(m[1][0], m[1][1], m[1][2], m[1][3]);
		found[w] = join_quarters(m[2][0], m[2][1], m[2][2], m[2][3]);
	}
	return _mm_movemask_epi8(nul);
}

const vector_kernels SSE2_KERNELS = {classify_sse2, probe_sse2, scan_sse2};
const vector_kernels AVX2_KERNELS = {classify_avx2, probe_avx2, scan_avx2};
#endif
