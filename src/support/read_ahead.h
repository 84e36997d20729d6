// Asking the system to read parts of a file ahead: the parts a reader will
// read one after another are then read side by side where the file is not
// cached, not each when it is reached.
#pragma once

#include <sys/types.h>

// Parts up to this many bytes apart are asked for in one request, what lies
// between them with them: fewer calls for a little more read.
inline constexpr off_t READ_AHEAD_GAP = 128 * 1024;

// The parts asked for so far.
struct read_ahead {
	int fd;
	off_t begin; // the request not made yet: begin to end
	off_t end;
};

// Sets ahead up for the file open at fd.
void read_ahead_open(read_ahead *ahead, int fd);

// Adds the bytes from begin to end, after those added before.
void read_ahead_add(read_ahead *ahead, off_t begin, off_t end);

// Makes the last request. Only a hint: nothing changes where the system
// reads nothing ahead.
void read_ahead_close(read_ahead *ahead);
