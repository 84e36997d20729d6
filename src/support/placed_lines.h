// Reading a range of a file in blocks and taking its lines together with the
// place each begins at, cut as the line reader cuts them.
#pragma once

#include <sys/types.h>

#include <stddef.h>

#include "support/block_read.h"

// Takes one line: the length bytes at line, up to its newline or to a NUL
// before it (cut is then true), which begin at offset in the file; returns
// 0 to end the read. context is the caller's of read_placed_lines.
typedef int (*placed_line_handler)(
    const char *line, size_t length, off_t offset, bool cut, void *context);

// Reads the bytes from begin to end of the file open at fd with pread, in
// blocks of block bytes (read_blocks), and hands every line to handler in
// file order; bytes behind the last newline are a line of their own. Returns
// how the read ended: READ_STOPPED when the handler ended it; on READ_SHORT,
// *got_to is where the file ended, after the bytes it held were taken.
// Dies: 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu".
read_end read_placed_lines(int fd, off_t begin, off_t end, size_t block,
    placed_line_handler handler, void *context, off_t *got_to);
