// The line readers: the one splitter of bytes into lines, the readers that
// hand every line of a stream or a file's range to a handler, and a cursor
// from which a scan pulls its lines piece by piece.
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

// Takes one line: the length bytes at line, up to its newline or to a NUL
// before it (cut is then true), which begin at offset in the input; the line
// and the byte at line[length] are writable during the call. Returns 0 to
// end the read. context is the caller's.
typedef int (*placed_line_handler)(
    char *line, size_t length, off_t offset, bool cut, void *context);

// Hands the complete lines of the length bytes at text, which begin at
// offset in the input, to handler in order, and with last the bytes behind
// the last newline as a line too. Returns how many bytes it took (those of
// the whole lines; all of them with last), or -1 when handler ended it.
ssize_t split_lines(char *text, size_t length, off_t offset, bool last,
    placed_line_handler handler, void *context);

// Reads the bytes from begin to end of the file open at fd with pread, in
// blocks of block bytes (read_blocks), and hands every line to handler in
// file order; bytes behind the last newline are a line of their own. Returns
// how the read ended: READ_STOPPED when the handler ended it; on READ_SHORT,
// *got_to is where the file ended, after the bytes it held were taken.
// Dies: 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu".
read_end read_placed_lines(int fd, off_t begin, off_t end, size_t block,
    placed_line_handler handler, void *context, off_t *got_to);

// Hands every line of stream to handler with context, in input order. A
// final line without a newline is delivered too; a line holding a NUL byte is
// delivered cut at that byte. Does not close stream.
// Dies: 71 (EX_OSERR) "malloc(): %zu" or "realloc(): %zu" for the buffer;
// 74 (EX_IOERR) "ferror()" when reading fails.
void read_lines(FILE *stream, line_handler handler, void *context);

// A pull reader of the lines of a byte_source, block by block: each call
// gives the next piece, a run of whole lines or one line, from bytes that
// stay valid and writable until the next call.
struct line_cursor {
	block_reader reader;
	size_t at;	  // the first byte held not given out yet
	size_t whole;	  // the end of the whole lines held
	size_t found_end; // past the newline of a found line to give next, or 0
	bool ended;	  // the source has given all its bytes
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

// Sets *bytes and *length to the next piece of the input and returns its
// kind: the next line in which finder (with finder_context), run over the
// bytes held, finds a byte before its newline (a NUL does not end a line
// for the finder), or the run of lines before it; with a null finder, runs
// only. A final line without a newline is given one.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
line_piece line_cursor_next(line_cursor *cursor, line_finder finder,
    const void *finder_context, char **bytes, size_t *length);

// Releases the cursor's bytes and returns how the read ended: READ_STOPPED
// when it was closed before LINES_END.
read_end line_cursor_close(line_cursor *cursor);
