// The byte scans in SSE2 and AVX2 vectors, for x86 processors.
#if defined(__SSE2__)
#include <immintrin.h>
#include <string.h>

#include "search/scan_kernels.h"

// The scans look at windows of 64 bytes, one bit of a mask for each byte.
// Kernels in the widest vectors the processor has (AVX2 when present, else
// SSE2) fill the masks of a number of windows, and plain code reads them.
static constexpr size_t WINDOW = 64;
static constexpr size_t MOST_WINDOWS = 64;

// The newlines, bars and digits of one window.
struct byte_masks {
	uint64_t newline;
	uint64_t bar;
	uint64_t digit;
};

// A byte looked for, and the bits OR-ed into a byte before comparing (0x20
// to fold a letter's case).
struct probe {
	char byte;
	char fold;
};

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
    size_t windows, probe a, probe b, uint64_t *masks)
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
    size_t windows, probe a, probe b, uint64_t *masks)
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

// Sets masks[w] for each of the windows at bytes.
static void
classify_windows(
    const unsigned char *bytes, size_t windows, byte_masks *masks, int avx2)
{
	if (avx2)
		classify_avx2(bytes, windows, masks);
	else
		classify_sse2(bytes, windows, masks);
}

// Sets masks[w] as probe_avx2 does.
static void
probe_windows(const unsigned char *a_bytes, const unsigned char *b_bytes,
    size_t windows, probe a, probe b, uint64_t *masks, int avx2)
{
	if (avx2)
		probe_avx2(a_bytes, b_bytes, windows, a, b, masks);
	else
		probe_sse2(a_bytes, b_bytes, windows, a, b, masks);
}

// Returns the probe for byte c of the text.
static probe
probe_for(const fixed_text *text, char c)
{
	int letter = c >= 'a' && c <= 'z';

	return {c, static_cast<char>(text->fold && letter ? 0x20 : 0)};
}

const char *
find_x86(const char *haystack, size_t length, const fixed_text *text, int avx2)
{
	const unsigned char *bytes
	    = reinterpret_cast<const unsigned char *>(haystack);
	size_t last = text->length - 1, i = 0, windows = 1;
	size_t at_a = text->probes[0], at_b = text->probes[1];
	probe a = probe_for(text, text->bytes[at_a]);
	probe b = probe_for(text, text->bytes[at_b]);
	uint64_t masks[MOST_WINDOWS];

	if (text->length == 0)
		return haystack;
	// Places i to check are those with i + last < length. A first find
	// looks at one window, the next ones at twice as many each time, so
	// that a text met often costs no long look ahead.
	while (i + last + WINDOW <= length) {
		size_t whole = (length - last - i) / WINDOW;
		size_t count = windows < whole ? windows : whole;
		probe_windows(bytes + i + at_a, bytes + i + at_b, count, a, b,
		    masks, avx2);
		for (size_t w = 0; w < count; w++) {
			for (uint64_t m = masks[w]; m != 0; m &= m - 1) {
				size_t at = i + w * WINDOW
				    + static_cast<size_t>(__builtin_ctzll(m));
				if (holds_text_at(text, bytes + at))
					return haystack + at;
			}
		}
		i += count * WINDOW;
		if (windows < MOST_WINDOWS)
			windows *= 2;
	}
	for (; i + last < length; i++) {
		if (holds_text_at(text, bytes + i))
			return haystack + i;
	}
	return nullptr;
}

// Sets, for each of the windows at bytes, newlines[w] to its newlines,
// others[w] to its newlines and bars, and found[w] as probe_avx2 sets its
// masks; returns non-zero when any of the windows holds a NUL.
[[gnu::target("avx2")]] static int
scan_avx2(const unsigned char *bytes, size_t at_a, size_t at_b, size_t windows,
    probe a, probe b, uint64_t *newlines, uint64_t *others, uint64_t *found)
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
    probe a, probe b, uint64_t *newlines, uint64_t *others, uint64_t *found)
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

// The check of the lines passed over, carried from one window to the next:
// a line is sound when a "|" comes in it before its newline.
struct bar_check {
	uint64_t start_in; // 1 when the next window opens a line
	uint64_t open_in;  // 1 when a line with no "|" yet runs into it
	size_t lines;
	int bad;
};

// Checks the lines of a window whose newlines and bars are masked, as far as
// the valid bits go. Adding the bit of a line's first byte to the mask of
// the bytes that are neither newline nor bar carries through them to the
// first one that is: the line is sound when that is a bar.
static void
check_window(
    bar_check *check, uint64_t newlines, uint64_t others, uint64_t valid)
{
	uint64_t plain = ~others, sum;
	uint64_t starts = newlines << 1 | check->start_in;

	check->start_in = newlines >> 63;
	uint64_t carry = __builtin_add_overflow(plain, starts & plain, &sum);
	carry |= __builtin_add_overflow(sum, check->open_in, &sum);
	check->open_in = carry;
	uint64_t stops = (sum | starts) & others;
	if ((stops & newlines & valid) != 0)
		check->bad = 1;
	// Lines are some tens of bytes long: a window ends one or two.
	for (uint64_t n = newlines & valid; n != 0; n &= n - 1)
		check->lines++;
}

// Checks the bytes from..to of a text one by one, going on from the
// windows' check.
static void
check_bytes(
    bar_check *check, const unsigned char *from, const unsigned char *to)
{
	// Whether the current line has had its "|".
	bool barred = !(check->start_in || check->open_in);

	for (const unsigned char *p = from; p < to; p++) {
		if (*p == '\n') {
			if (!barred)
				check->bad = 1;
			check->lines++;
			barred = false;
		} else if (*p == '|') {
			barred = true;
		} else if (*p == '\0') {
			check->bad = 1;
		}
	}
	check->start_in = 0;
	check->open_in = !barred;
}

// Sets the masks of the windows as scan_avx2 does.
static int
scan_windows(const unsigned char *bytes, size_t at_a, size_t at_b,
    size_t windows, probe a, probe b, uint64_t *newlines, uint64_t *others,
    uint64_t *found, int avx2)
{
	if (avx2)
		return scan_avx2(
		    bytes, at_a, at_b, windows, a, b, newlines, others, found);
	return scan_sse2(
	    bytes, at_a, at_b, windows, a, b, newlines, others, found);
}

// Ends a check: what it learnt goes to the finder's caller.
static void
end_check(const checked_find *find, const bar_check *check)
{
	find->checked->lines = check->lines;
	find->checked->sound = !check->bad;
}

const char *
find_checked_x86(
    const char *haystack, size_t length, const checked_find *find, int avx2)
{
	const fixed_text *text = find->text;
	const unsigned char *bytes
	    = reinterpret_cast<const unsigned char *>(haystack);
	size_t last = text->length - 1, i = 0, windows = 1;
	size_t at_a = text->probes[0], at_b = text->probes[1];
	probe a = probe_for(text, text->bytes[at_a]);
	probe b = probe_for(text, text->bytes[at_b]);
	uint64_t newlines[MOST_WINDOWS], others[MOST_WINDOWS],
	    found[MOST_WINDOWS];
	bar_check check = {1, 0, 0, 0};

	if (text->length == 0) {
		end_check(find, &check);
		return haystack;
	}
	while (i + last + WINDOW <= length) {
		size_t whole = (length - last - i) / WINDOW;
		size_t count = windows < whole ? windows : whole;
		if (scan_windows(bytes + i, at_a, at_b, count, a, b, newlines,
			others, found, avx2)
		    != 0)
			check.bad = 1;
		for (size_t w = 0; w < count; w++) {
			for (uint64_t m = found[w]; m != 0; m &= m - 1) {
				unsigned k
				    = static_cast<unsigned>(__builtin_ctzll(m));
				size_t at = i + w * WINDOW + k;
				if (!holds_text_at(text, bytes + at))
					continue;
				check_window(&check, newlines[w], others[w],
				    (uint64_t(1) << k) - 1);
				end_check(find, &check);
				return haystack + at;
			}
			check_window(
			    &check, newlines[w], others[w], ~uint64_t(0));
		}
		i += count * WINDOW;
		if (windows < MOST_WINDOWS)
			windows *= 2;
	}
	for (; i + last < length; i++) {
		if (holds_text_at(text, bytes + i)) {
			end_check(find, &check);
			return haystack + i;
		}
		check_bytes(&check, bytes + i, bytes + i + 1);
	}
	check_bytes(&check, bytes + i, bytes + length);
	end_check(find, &check);
	return nullptr;
}

// What lines_open_with_ids carries from one window to the next.
struct id_scan {
	uint64_t start_in;  // 1 when the next window opens a line
	uint64_t digits_in; // 1 when the id of a line runs on into it
	size_t lines;
};

// Returns 1 when every line that the window's valid bytes open or go on with
// opens with digits and a "|". Adding the bit of a line's first byte to the
// digit mask carries through the id's digits to the first byte after them.
static int
window_opens_with_ids(const byte_masks *masks, uint64_t valid, id_scan *scan)
{
	uint64_t starts = masks->newline << 1 | scan->start_in;
	uint64_t sum;

	scan->start_in = masks->newline >> 63;
	uint64_t carry
	    = __builtin_add_overflow(masks->digit, starts & masks->digit, &sum);
	carry |= __builtin_add_overflow(sum, scan->digits_in, &sum);
	scan->digits_in = carry;
	uint64_t ends = (sum | starts) & ~masks->digit & valid;
	if ((ends & ~masks->bar) != 0)
		return 0;
	for (uint64_t n = masks->newline & valid; n != 0; n &= n - 1)
		scan->lines++;
	return 1;
}

int
ids_x86(const char *run, size_t length, size_t *count, int avx2)
{
	const unsigned char *bytes
	    = reinterpret_cast<const unsigned char *>(run);
	id_scan scan = {1, 0, 0};
	byte_masks masks[MOST_WINDOWS];
	size_t at = 0;

	while (length - at >= WINDOW) {
		size_t whole = (length - at) / WINDOW;
		size_t windows = whole < MOST_WINDOWS ? whole : MOST_WINDOWS;
		classify_windows(bytes + at, windows, masks, avx2);
		for (size_t w = 0; w < windows; w++) {
			if (!window_opens_with_ids(
				&masks[w], ~uint64_t(0), &scan))
				return 0;
		}
		at += windows * WINDOW;
	}
	if (at < length) {
		unsigned char tail[WINDOW] = {};
		memcpy(tail, bytes + at, length - at);
		classify_windows(tail, 1, masks, avx2);
		uint64_t valid = (uint64_t(1) << (length - at)) - 1;
		if (!window_opens_with_ids(&masks[0], valid, &scan))
			return 0;
	}
	*count = scan.lines;
	return 1;
}
#endif
