// Reading a range of a file whole with pread, however many calls it takes.
#pragma once

#include <sys/types.h>

#include <stddef.h>

// Reads length bytes at offset at of the file open at fd into bytes, a read
// interrupted by a signal made again; returns how many came, fewer than
// length only when the file ends first, or -1 when reading failed (errno
// says why).
ssize_t read_at(int fd, void *bytes, size_t length, off_t at);
