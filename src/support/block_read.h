// Reading a stream, or a range of a file, in blocks that hold whole lines:
// the one block reader under every line reader.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdio.h>

// Where a read takes its bytes: stream when it is not null, else the bytes
// from begin to end of the file open at fd, read with pread.
struct byte_source {
	FILE *stream;
	int fd;
	off_t begin;
	off_t end;
};

// How a read ended.
enum read_end {
	READ_DONE,    // every byte was taken
	READ_STOPPED, // the taker ended the read
	READ_FAILED,  // reading failed; errno says why
	READ_SHORT,   // the file ended before the range did
};

// Takes the length bytes held at bytes, which begin at offset in the
// source; last is set for the final call, when the byte behind them is free
// to write. Returns how many of them it used up (the whole lines among
// them; all of them when last), or -1 to end the read.
typedef ssize_t (*block_taker)(
    char *bytes, size_t length, off_t offset, bool last, void *context);

// Reads source in blocks of block bytes, which grow by doubling for a longer
// line, handing the bytes held to take whenever newly read bytes hold a
// newline, and once more at the end; what take leaves is held for the next
// call. On READ_SHORT, *got_to is where the file ended, after the bytes it
// held were taken.
// Dies: 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu".
read_end read_blocks(const byte_source *source, size_t block, block_taker take,
    void *context, off_t *got_to);
