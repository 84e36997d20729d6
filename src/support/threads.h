// Work on a large file cut into parts at line starts and done by threads
// side by side.
#pragma once

#include <sys/types.h>

#include <stddef.h>

// More threads than this gain nothing: reading the file becomes the limit.
inline constexpr int MOST_THREADS = 8;

// Returns how many threads a job may use: wanted when it is positive (at
// most 8), else one for each processor the process may run on (its
// affinity, as taskset or cpuset set it), at most 8.
int worker_threads(int wanted);

// Runs start on each of the n items of item_size bytes at items, each in a
// thread of its own, and returns when all are done; an item that gets no
// thread is done by the caller.
void run_in_threads(
    void *(*start)(void *), void *items, size_t item_size, int n);

// A part of a file: the bytes from offset begin to end.
struct file_part {
	off_t begin;
	off_t end;
};

// Cuts the file of size bytes open at fd from begin on into at most most
// parts, each of want bytes (greater than 0) or more up to the next line
// start, the last ending at size when the file ends first; sets parts and
// returns how many there are, at least one (empty when begin is size), or
// -1 when reading fails.
int cut_file_parts(
    int fd, off_t begin, off_t size, off_t want, int most, file_part *parts);
