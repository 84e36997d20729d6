#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <bit>

#include "search/json_out.h"
#include "support/diag.h"

// Whether a byte can be copied into a JSON string as it is: printable ASCII
// other than the quote and the backslash.
static constexpr bool
plain_byte(unsigned char c)
{
	return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The plain bytes, looked up a byte at a time.
static constexpr struct plain_table {
	bool plain[256];
	constexpr plain_table()
	    : plain()
	{
		for (int c = 0; c < 256; c++)
			plain[c] = plain_byte(static_cast<unsigned char>(c));
	}
} plain_bytes;

size_t
utf8_sequence_length(const unsigned char *p, size_t n)
{
	unsigned char c = p[0];
	size_t length;
	unsigned char low = 0x80, high = 0xbf; // the second byte's range

	if (c >= 0xc2 && c <= 0xdf) {
		length = 2;
	} else if (c >= 0xe0 && c <= 0xef) {
		length = 3;
		if (c == 0xe0)
			low = 0xa0; // no overlong form
		else if (c == 0xed)
			high = 0x9f; // no surrogate
	} else if (c >= 0xf0 && c <= 0xf4) {
		length = 4;
		if (c == 0xf0)
			low = 0x90;
		else if (c == 0xf4)
			high = 0x8f; // nothing beyond U+10FFFF
	} else {
		return 0;
	}
	if (n < length || p[1] < low || p[1] > high)
		return 0;
	for (size_t i = 2; i < length; i++) {
		if (p[i] < 0x80 || p[i] > 0xbf)
			return 0;
	}
	return length;
}

// Writes the escape of byte c at out, the short form where JSON has one,
// else "\u00XX"; returns the end of what it wrote.
static char *
put_escape(char *out, unsigned char c)
{
	static constexpr char hex[] = "0123456789abcdef";
	char letter = 0;

	switch (c) {
	case '"':
		letter = '"';
		break;
	case '\\':
		letter = '\\';
		break;
	case '\n':
		letter = 'n';
		break;
	case '\t':
		letter = 't';
		break;
	case '\r':
		letter = 'r';
		break;
	case '\b':
		letter = 'b';
		break;
	case '\f':
		letter = 'f';
		break;
	}
	*out++ = '\\';
	if (letter != 0) {
		*out++ = letter;
		return out;
	}
	*out++ = 'u';
	*out++ = '0';
	*out++ = '0';
	*out++ = hex[c >> 4];
	*out++ = hex[c & 15];
	return out;
}

// The bytes of an eight-byte block that need a look of their own, as the
// high bit of each byte of the result: below 0x20, a quote, a backslash, or
// from 0x80 on. A byte may be flagged that needs none (a borrow from a
// flagged byte below it); none that needs one is missed.
static inline uint64_t
flagged_bytes(uint64_t x)
{
	constexpr uint64_t ones = 0x0101010101010101ull;
	constexpr uint64_t high = 0x8080808080808080ull;
	uint64_t quote = x ^ (ones * '"');
	uint64_t backslash = x ^ (ones * '\\');

	return (((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote)
		   | ((backslash - ones) & ~backslash) | x)
	    & high;
}

// The blanks of an eight-byte block, flagged as flagged_bytes does.
static inline uint64_t
blank_bytes(uint64_t x)
{
	constexpr uint64_t ones = 0x0101010101010101ull;
	uint64_t blank = x ^ (ones * ' ');

	return (blank - ones) & ~blank & 0x8080808080808080ull;
}

// Writes at out the character at p[*i] of the n bytes at p: a plain byte or
// a valid UTF-8 sequence as it is, any other byte escaped; advances *i past
// it and returns the end of what it wrote.
static inline char *
put_character(char *out, const unsigned char *p, size_t n, size_t *i)
{
	unsigned char c = p[*i];

	if (plain_bytes.plain[c]) {
		*out++ = static_cast<char>(c);
		++*i;
		return out;
	}
	if (c >= 0x80) {
		size_t length = utf8_sequence_length(p + *i, n - *i);
		if (length > 0) {
			memcpy(out, p + *i, length);
			*i += length;
			return out + length;
		}
	}
	++*i;
	return put_escape(out, c);
}

char *
json_room(json_buffer *buffer, size_t need)
{
	if (need > buffer->room - buffer->used) {
		size_t room = buffer->room > 0 ? buffer->room : 64 * 1024;
		while (room - buffer->used < need)
			room *= 2;
		buffer->bytes
		    = static_cast<char *>(realloc_or_die(buffer->bytes, room));
		buffer->room = room;
	}
	return buffer->bytes + buffer->used;
}

void
json_put_raw(json_buffer *buffer, const char *bytes, size_t n)
{
	memcpy(json_room(buffer, n), bytes, n);
	buffer->used += n;
}

void
json_buffer_free(json_buffer *buffer)
{
	free(buffer->bytes);
	*buffer = json_buffer {};
}

// The most bytes one byte of a value takes once written: "\u00XX".
static constexpr size_t WIDEST = 6;

// The number of bytes of a block before its first flagged one, or 8; the
// lowest flagged byte of a block is always one that needs a look. On a
// processor that does not keep the first byte lowest, 0 (read the block a
// byte at a time).
static inline size_t
bytes_before(uint64_t flags)
{
	if constexpr (std::endian::native == std::endian::little)
		return flags == 0 ? 8 : std::countr_zero(flags) / 8;
	else
		return flags == 0 ? 8 : 0;
}

void
json_put_string(json_buffer *buffer, std::string_view text)
{
	const unsigned char *p
	    = reinterpret_cast<const unsigned char *>(text.data());
	size_t n = text.size(), i = 0;
	// Eight bytes more: a block is stored whole before its end is known.
	char *start = json_room(buffer, n * WIDEST + 2 + 8), *out = start;

	*out++ = '"';
	while (i < n) {
		if (i + 8 <= n) {
			uint64_t x;
			memcpy(&x, p + i, 8);
			size_t plain = bytes_before(flagged_bytes(x));
			memcpy(out, &x, 8);
			out += plain;
			i += plain;
			if (plain == 8)
				continue;
		}
		out = put_character(out, p, n, &i);
	}
	*out++ = '"';
	buffer->used += static_cast<size_t>(out - start);
}

void
json_put_words(json_buffer *buffer, std::string_view text)
{
	const unsigned char *p
	    = reinterpret_cast<const unsigned char *>(text.data());
	size_t n = text.size(), i = 0;
	// A blank between words becomes '","', three bytes; eight more as in
	// json_put_string.
	char *start = json_room(buffer, n * WIDEST + 4 + 8), *out = start;

	*out++ = '[';
	while (i < n && p[i] == ' ')
		i++;
	bool any = i < n;
	if (any)
		*out++ = '"';
	// From here on a word is open, up to the blanks that end it.
	while (i < n) {
		if (i + 8 <= n) {
			uint64_t x;
			memcpy(&x, p + i, 8);
			size_t plain
			    = bytes_before(flagged_bytes(x) | blank_bytes(x));
			memcpy(out, &x, 8);
			out += plain;
			i += plain;
			if (plain == 8)
				continue;
		}
		if (p[i] != ' ') {
			out = put_character(out, p, n, &i);
			continue;
		}
		// A run of blanks: the word ends, and the next begins unless
		// the text ends first.
		do
			i++;
		while (i < n && p[i] == ' ');
		if (i < n) {
			memcpy(out, "\",\"", 3);
			out += 3;
		}
	}
	if (any)
		*out++ = '"';
	*out++ = ']';
	buffer->used += static_cast<size_t>(out - start);
}
