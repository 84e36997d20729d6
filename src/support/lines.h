// The line reader: a cursor from which every reader of lines pulls them,
// line by line with the place of each, or piece by piece for a scan; and
// read_lines, the same lines handed to a handler one by one.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdio.h>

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
	size_t nul;	  // the first NUL from at in the whole lines, whole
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

// Sets *line to the next line of the input and returns true, or returns
// false when there is none: the source is read or reading failed, or, with
// read_on false, no further line is held (whole, or the last once the
// source has ended) without reading. With read_on, reads on as needed. A
// final line without a newline is given one.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
bool line_cursor_line(line_cursor *cursor, bool read_on, cursor_line *line);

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
