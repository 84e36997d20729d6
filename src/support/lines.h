// The line reader that every line-oriented input passes through.
#pragma once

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
