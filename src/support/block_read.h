// Reading a stream, a pipe or a range of a file in blocks that grow for a
// long line: the block reader under the line cursor.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdio.h>

// Where a read takes its bytes: stream when it is not null, else the bytes
// from begin to end of the file open at fd, read with pread, or copied from
// map (bytes in memory standing for the file's, from its offset 0 to end
// at least) when that is set;
// with end below zero, what read gives from fd until it ends (a pipe).
struct byte_source {
	FILE *stream;
	int fd;
	off_t begin;
	off_t end;
	const char *map;
};

// How a read ended.
enum read_end {
	READ_DONE,    // every byte was taken
	READ_STOPPED, // the reader ended it before the source's end
	READ_FAILED,  // reading failed; errno says why
	READ_SHORT,   // the file ended before the range did
};

// A read in progress: the bytes read from its source and not yet taken.
struct block_reader {
	byte_source source;
	char *bytes; // room bytes and one free byte behind them
	size_t room;
	size_t held;   // bytes read and not taken, from bytes
	off_t at;      // where the next read begins
	off_t held_at; // where the bytes held begin
	read_end how;  // how the read ended, once it has
};

// Sets up reader to read source in blocks of block bytes, which grow by
// doubling for a longer line.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
void block_reader_open(
    block_reader *reader, const byte_source *source, size_t block);

// Drops the first taken bytes held, then reads once into the room behind
// the rest, which doubles when it is full. Returns how many bytes came; 0
// once the source has ended and -1 when reading failed, how then saying how
// the read ended (READ_DONE, READ_SHORT with at where the file ended, or
// READ_FAILED). A read interrupted by a signal is made again.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
ssize_t block_reader_fill(block_reader *reader, size_t taken);

// Releases the reader's bytes; it may be closed again.
void block_reader_close(block_reader *reader);
