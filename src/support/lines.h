// The line reader that every line-oriented input passes through.
#pragma once

#include <stdio.h>

// Takes one line without its newline, writable up to its NUL and valid only
// during the call, and the context given to the reader.
typedef void (*line_handler)(char *line, void *context);

// Hands every line of stream to handler with context, in input order. A
// final line without a newline is delivered too; a line holding a NUL byte is
// delivered cut at that byte. Does not close stream.
// Dies: 71 (EX_OSERR) "malloc(): %u" or "realloc(): %u" for the buffer;
// 74 (EX_IOERR) "ferror()" when reading fails.
void read_lines(FILE *stream, line_handler handler, void *context);
