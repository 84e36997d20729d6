// JSON text of our own for -j: strings escaped as RFC 8259 asks, written
// straight into an output stage, with no document built in memory.
//
// Stored texts are bytes, mostly UTF-8 but not always (a packing-list entry
// may hold a Latin-1 byte). Valid UTF-8 is written as it is; a byte that is
// not part of a valid UTF-8 sequence (a stray continuation byte, a cut or
// overlong sequence, a surrogate, a code point beyond U+10FFFF) is written
// as "\u00XX", XX its value in hex. Since every character from U+0080 on is
// otherwise written unescaped, a "\u0080" to "\u00ff" in the output always
// stands for such a byte, and the stored bytes can be told back exactly.
#pragma once

#include <stddef.h>

#include <string_view>

// Where JSON text is written: a block of memory that grows as it is
// written, so that parts of a result can be made side by side.
struct json_buffer {
	char *bytes = nullptr;
	size_t used = 0;
	size_t room = 0;
};

// Returns where the next bytes go, with room for need of them.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
char *json_room(json_buffer *buffer, size_t need);

// Appends the n bytes at bytes as they are.
// Dies: as json_room.
void json_put_raw(json_buffer *buffer, const char *bytes, size_t n);

// Releases the buffer's memory and leaves it empty.
void json_buffer_free(json_buffer *buffer);

// Returns the length of the valid UTF-8 sequence at the start of the n
// bytes at p (n > 0, *p >= 0x80), or 0 when they do not open one.
size_t utf8_sequence_length(const unsigned char *p, size_t n);

// Appends text as a JSON string, quotes included.
// Dies: as json_room.
void json_put_string(json_buffer *buffer, std::string_view text);

// Appends the words of text, separated by blanks, as a JSON array of
// strings; runs of blanks and blanks at either end make no empty words.
// Dies: as json_room.
void json_put_words(json_buffer *buffer, std::string_view text);
