// A file read again piece by piece through a window of its bytes held in
// memory: the pieces are mostly asked for in file order, so a read of one
// that lies near the window's end takes a block ahead; one far from it is
// read alone.
#pragma once

#include <sys/types.h>

#include <stddef.h>

struct file_window {
	int fd;		  // the file, open for reading
	off_t size;	  // its size when it was opened
	const char *path; // named in the messages
	size_t ahead;	  // how much a read takes at least
	char *bytes;	  // the file's bytes from at, len of them, and a NUL
	off_t at;
	size_t len;
	size_t room;
};

// Sets up window over the file at path, read ahead bytes at a time: the file
// open at *fd when that is not -1 (the window takes the descriptor over and
// sets *fd to -1), else the file opened here; its size is taken now.
// Dies: 66 (EX_NOINPUT) "open(): %s"; 71 (EX_OSERR) "fstat(): %s".
void file_window_open(
    file_window *window, int *fd, const char *path, size_t ahead);

// Returns the length bytes of the file at offset (which lie within its size),
// followed by the byte that stands behind them in the file or by a NUL;
// valid until the next call.
// Dies: 74 (EX_IOERR) "read(): %s"; 76 (EX_PROTOCOL) as store_check_size
// when the file has become shorter.
const char *file_window_read(file_window *window, off_t offset, size_t length);

// Closes the file and releases the window.
void file_window_close(file_window *window);

// Ends the program when a file that fstat gave size bytes held total.
// Dies: 76 (EX_PROTOCOL) "while reading %s: fstat returned %u bytes for file
// size but we got %u from it".
void store_check_size(const char *path, off_t size, off_t total);
