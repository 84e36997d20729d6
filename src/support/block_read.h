// Reading a stream, or a range of a file, in blocks that hold whole lines:
// the one block reader under every line reader.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdio.h>

// Where a read takes its bytes: stream when it is not null, else the bytes
// from begin to end of the file open at fd, read with pread; with end below
// zero, what read gives from fd until it ends (a pipe).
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

// A read in progress: the bytes read from its source and not yet taken.
struct block_reader {
	byte_source source;
	char *bytes; // room bytes and one free byte behind them
	size_t room;
	size_t held;	// bytes read and not taken, from bytes
	size_t scanned; // of them, those known to hold no newline
	off_t at;	// where the next read begins
	off_t held_at;	// where the bytes held begin
	read_end how;	// how the read ended, once it has
};

// Sets up reader to read source in blocks of block bytes, which grow by
// doubling for a longer line.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
void block_reader_open(
    block_reader *reader, const byte_source *source, size_t block);

// Reads once from the reader's source and, when the newly read bytes hold a
// newline or the source has ended, hands the bytes held to take; what take
// leaves is held for the next step. Returns true while there is more to
// read; once it returns false, how says how the read ended, and on
// READ_SHORT at is where the file ended, after the bytes it held were
// taken. A read interrupted by a signal is made again.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
bool block_read_step(block_reader *reader, block_taker take, void *context);

// Drops the first taken bytes held, then reads once into the room behind
// the rest, which doubles when it is full. Returns how many bytes came; 0
// once the source has ended and -1 when reading failed, how then saying how
// the read ended (READ_DONE, READ_SHORT with at where the file ended, or
// READ_FAILED). A read interrupted by a signal is made again.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
ssize_t block_reader_fill(block_reader *reader, size_t taken);

// Releases the reader's bytes; it may be closed again.
void block_reader_close(block_reader *reader);

// Reads source to its end by block_read_step, with blocks of block bytes.
// Returns how the read ended; on READ_SHORT, *got_to is where the file
// ended.
// Dies: 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu".
read_end read_blocks(const byte_source *source, size_t block, block_taker take,
    void *context, off_t *got_to);
