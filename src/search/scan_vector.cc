// The byte scans in vectors: kernels of the processor's vectors fill the
// masks of a number of 64-byte windows, and the plain code here reads them.
#include <stdint.h>
#include <string.h>

#include "search/scan_kernels.h"

// Returns the probe for byte c of the text.
static byte_probe
probe_for(const fixed_text *text, char c)
{
	int letter = c >= 'a' && c <= 'z';

	return {c, static_cast<char>(text->fold && letter ? 0x20 : 0)};
}

// The two bytes of a text that the kernels compare first: their places in
// the text and their probes.
struct text_probes {
	size_t at_a, at_b;
	byte_probe a, b;
};

// Returns the probes of text.
static text_probes
probes_of(const fixed_text *text)
{
	size_t at_a = text->probes[0], at_b = text->probes[1];

	return {at_a, at_b, probe_for(text, text->bytes[at_a]),
	    probe_for(text, text->bytes[at_b])};
}

const char *
find_vector(const char *haystack, size_t length, const fixed_text *text,
    const vector_kernels *kernels)
{
	const unsigned char *bytes
	    = reinterpret_cast<const unsigned char *>(haystack);
	size_t last = text->length - 1, i = 0, windows = 1;
	const auto [at_a, at_b, a, b] = probes_of(text);
	uint64_t masks[MOST_WINDOWS];

	if (text->length == 0)
		return haystack;
	// Places i to check are those with i + last < length. A first find
	// looks at one window, the next ones at twice as many each time, so
	// that a text met often costs no long look ahead.
	while (i + last + WINDOW <= length) {
		size_t whole = (length - last - i) / WINDOW;
		size_t count = windows < whole ? windows : whole;
		kernels->probe(
		    bytes + i + at_a, bytes + i + at_b, count, a, b, masks);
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

// Ends a check: what it learnt goes to the finder's caller.
static void
end_check(const checked_find *find, const bar_check *check)
{
	find->checked->lines = check->lines;
	find->checked->sound = !check->bad;
}

const char *
find_checked_vector(const char *haystack, size_t length,
    const checked_find *find, const vector_kernels *kernels)
{
	const fixed_text *text = find->text;
	const unsigned char *bytes
	    = reinterpret_cast<const unsigned char *>(haystack);
	size_t last = text->length - 1, i = 0, windows = 1;
	const auto [at_a, at_b, a, b] = probes_of(text);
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
		if (kernels->scan(bytes + i, at_a, at_b, count, a, b, newlines,
			others, found)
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
ids_vector(const char *run, size_t length, size_t *count,
    const vector_kernels *kernels)
{
	const unsigned char *bytes
	    = reinterpret_cast<const unsigned char *>(run);
	id_scan scan = {1, 0, 0};
	byte_masks masks[MOST_WINDOWS];
	size_t at = 0;

	while (length - at >= WINDOW) {
		size_t whole = (length - at) / WINDOW;
		size_t windows = whole < MOST_WINDOWS ? whole : MOST_WINDOWS;
		kernels->classify(bytes + at, windows, masks);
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
		kernels->classify(tail, 1, masks);
		uint64_t valid = (uint64_t(1) << (length - at)) - 1;
		if (!window_opens_with_ids(&masks[0], valid, &scan))
			return 0;
	}
	*count = scan.lines;
	return 1;
}
