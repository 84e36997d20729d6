// Asking the system to read parts of a file ahead: the parts a reader will
// read one after another are then read side by side where the file is not
// cached, not each when it is reached.
#pragma once

#include <sys/types.h>

// The parts asked for so far: those within gap bytes of each other go in
// one request, which costs fewer calls for a little more read.
struct read_ahead {
	int fd;
	off_t gap;
	off_t begin; // the request not made yet: begin to end
	off_t end;
};

// Sets ahead up for the file open at fd, parts up to gap bytes apart asked
// for together.
void read_ahead_open(read_ahead *ahead, int fd, off_t gap);

// Adds the bytes from begin to end, after those added before.
void read_ahead_add(read_ahead *ahead, off_t begin, off_t end);

// Makes the last request. Only a hint: nothing changes where the system
// reads nothing ahead.
void read_ahead_close(read_ahead *ahead);
