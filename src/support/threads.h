// Work on a large file cut into parts at line starts and done by threads
// side by side.
#pragma once

#include <sys/types.h>

#include <stddef.h>

// Returns how many threads a job may use: wanted when it is positive (at
// most 8), else one for each processor online, at most 8.
int worker_threads(int wanted);

// Runs start on each of the n items of item_size bytes at items, each in a
// thread of its own, and returns when all are done; an item that gets no
// thread is done by the caller.
void run_in_threads(
    void *(*start)(void *), void *items, size_t item_size, int n);

// Returns the first line start at or behind offset (greater than 0) in the
// file of size bytes open at fd: offset when a newline stands before it,
// else the byte after the next newline, else size; -1 when reading fails.
off_t next_line_start(int fd, off_t offset, off_t size);
