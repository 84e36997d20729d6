// Read-only maps of the store's files, read without a copy, and the guard
// that turns a fault on one (the file shrank under the reader, so that its
// last pages are gone) into a message and an exit status instead of a
// signal.
#pragma once

#include <sys/types.h>

#include <stddef.h>

// A file mapped by file_map_open.
struct file_map {
	const char *bytes; // null when nothing is mapped
	size_t size;
	int slot; // its place among the guarded maps
};

// How a fault on a mapped file is told: "<program>: <message>\n" with
// status; with size_of set, the message is followed by the size fstat now
// gives the file at fd, then the newline.
struct file_map_fault {
	const char *message;
	int status;
	bool size_of;
	int fd;
};

// Maps the size bytes of the file open at fd read-only and guards them:
// until file_map_close, a fault on them ends the program as fault tells.
// Returns false, nothing mapped, when size is 0, the map fails or too many
// maps are guarded; the caller then reads the file.
bool file_map_open(
    file_map *map, int fd, off_t size, const file_map_fault &fault);

// Fills in the map's page tables for the bytes from begin to end at once,
// where the system can: a reader of many pages in a row then meets no fault
// for each few of them. Only a hint: nothing changes where it cannot.
void file_map_populate(const file_map *map, size_t begin, size_t end);

// Gives the pages wholly within the bytes from begin to end of the map at
// bytes back to the system, the map kept (they are read in again if they
// are read again): a reader done with them holds no more of the file than
// it still reads.
void file_map_drop(const char *bytes, size_t begin, size_t end);

// Unmaps the file and ends its guard; a map never opened, or closed, is
// left alone.
void file_map_close(file_map *map);
