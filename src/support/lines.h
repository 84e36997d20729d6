// The line reader that every line-oriented input passes through, and the
// one splitter of bytes into lines under it.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdio.h>

#include "support/block_read.h"

// Takes one line without its newline, writable up to its NUL and valid only
// during the call, and the context given to the reader.
typedef void (*line_handler)(char *line, void *context);

// Takes a run of whole lines, each still ended by its newline, writable and
// valid only during the call, and the context given to the reader.
typedef void (*lines_handler)(char *lines, size_t length, void *context);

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

// Like read_lines for the lines in which finder, run over the input, finds a
// byte before their newline (a NUL does not end a line for the finder); the
// lines between them go to rest in runs, in input order, a final line without
// a newline given one. A null finder finds nothing. Both handlers take
// context; finder takes finder_context.
// Dies: as read_lines.
void read_lines_found(FILE *stream, line_finder finder,
    const void *finder_context, line_handler handler, lines_handler rest,
    void *context);

// Like read_lines_found over range (a file's bytes, not a stream), read in
// blocks of block bytes; with rest null every line goes to handler. The read
// ends after a handler call that leaves *stop (when stop is not null)
// non-zero. Returns how the read ended.
// Dies: 71 (EX_OSERR) "malloc(): %zu" or "realloc(): %zu".
read_end read_range_lines_found(const byte_source *range, size_t block,
    line_finder finder, const void *finder_context, line_handler handler,
    lines_handler rest, void *context, const int *stop);
