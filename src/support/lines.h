// The line reader: a cursor from which every reader of lines pulls them,
// line by line with the place of each, or piece by piece for a scan; and
// read_lines, the same lines handed to a handler one by one.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "support/block_read.h"

// Takes one line without its newline, writable up to its NUL and valid only
// during the call, and the context given to the reader.
typedef void (*line_handler)(char *line, void *context);

// Returns the first byte of something a wanted line holds within the length
// bytes at text, or null when there is none; context is the finder's own.
typedef const char *(*line_finder)(
    const char *text, size_t length, const void *context);

// Hands every line of stream to handler with context, in input order: the
// lines of line_cursor_line, each ended by a NUL in place of its newline. A
// final line without a newline is delivered too; a line holding a NUL byte is
// delivered cut at that byte. Does not close stream.
// Dies: 71 (EX_OSERR) "malloc(): %zu" or "realloc(): %zu" for the buffer;
// 74 (EX_IOERR) "ferror()" when reading fails.
void read_lines(FILE *stream, line_handler handler, void *context);

// A pull reader of the lines of a byte_source, block by block: each call
// gives the next line, or the next piece (a run of whole lines or one line),
// from bytes that stay valid and writable until the next call. A cursor is
// read by line_cursor_line or by line_cursor_next, not both.
struct line_cursor {
	block_reader reader;
	size_t at;	  // the first byte held not given out yet
	size_t whole;	  // the end of the whole lines held
	size_t found_end; // past the newline of a found line to give next, or 0
	ssize_t nul;	  // the first NUL from at in the whole lines, whole
			  // when none, or -1 when not searched for yet
	bool ended;	  // the source has given all its bytes
};

// One line that line_cursor_line gave.
struct cursor_line {
	char *bytes;   // the line, writable up to and with bytes[length]
	size_t length; // up to its newline, or to a NUL before it
	off_t offset;  // where it begins in the source
	bool cut;      // a NUL came before its newline
};

// What line_cursor_next gave.
enum line_piece {
	LINES_END,   // nothing: the source is read, or reading failed
	LINES_RUN,   // a run of whole lines, each still ended by its newline
	LINES_FOUND, // one line, its newline made a NUL
};

// Sets up cursor to read source in blocks of block bytes, which grow by
// doubling for a longer line.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
void line_cursor_open(
    line_cursor *cursor, const byte_source *source, size_t block);

// Reads once from the cursor's source, for a pipe read as its bytes come
// (blocking only when nothing is there); the bytes of the lines given out are
// dropped first. Returns how many bytes came, 0 once the source has ended
// (its bytes behind the last newline then held as a line) and -1 when
// reading failed.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
ssize_t line_cursor_read(line_cursor *cursor);

// Makes whole lines that line_cursor_line has not given out held, reading
// on when read_on is set, and searches them for a NUL; returns false when
// there are none. The way of line_cursor_line when it holds no line ready.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
bool line_cursor_hold(line_cursor *cursor, bool read_on);

// Sets *line to the next line of the input and returns true, or returns
// false when there is none: the source is read or reading failed, or, with
// read_on false, no further line is held (whole, or the last once the
// source has ended) without reading. With read_on, reads on as needed. A
// final line without a newline is given one. Inline: most lines are taken
// with a few instructions of their caller's.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
inline bool
line_cursor_line(line_cursor *c, bool read_on, cursor_line *line)
{
	if ((c->at == c->whole || c->nul < static_cast<ssize_t>(c->at))
	    && !line_cursor_hold(c, read_on))
		return false;
	char *held = c->reader.bytes;
	size_t at = c->at;
	char *nl = static_cast<char *>(memchr(held + at, '\n', c->whole - at));
	size_t end = static_cast<size_t>(nl - held);
	size_t nul = static_cast<size_t>(c->nul);
	bool cut = nul < end;
	*line = {held + at, (cut ? nul : end) - at,
	    c->reader.held_at + static_cast<off_t>(at), cut};
	c->at = end + 1;
	return true;
}

// Sets *bytes and *length to the next piece of the input and returns its
// kind: the next line in which finder (with finder_context), run over the
// bytes held, finds a byte before its newline (a NUL does not end a line
// for the finder), or the run of lines before it; with a null finder, runs
// only. A final line without a newline is given one.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
line_piece line_cursor_next(line_cursor *cursor, line_finder finder,
    const void *finder_context, char **bytes, size_t *length);

// Releases the cursor's bytes and returns how the read ended: READ_STOPPED
// when it was closed before the source's end; on READ_SHORT,
// cursor->reader.at is where the file ended, after the bytes it held were
// given out. It may be closed again.
read_end line_cursor_close(line_cursor *cursor);
