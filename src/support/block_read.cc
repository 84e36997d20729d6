#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "support/block_read.h"
#include "support/diag.h"

// Reads into the want bytes at bytes from source at offset at; returns how
// many came, 0 at the end, -1 when reading failed.
static ssize_t
read_some(const byte_source *source, char *bytes, size_t want, off_t at)
{
	if (source->stream != nullptr) {
		size_t n = fread(bytes, 1, want, source->stream);
		if (n == 0 && ferror(source->stream))
			return -1;
		return static_cast<ssize_t>(n);
	}
	if (static_cast<off_t>(want) > source->end - at)
		want = static_cast<size_t>(source->end - at);
	return want > 0 ? pread(source->fd, bytes, want, at) : 0;
}

read_end
read_blocks(const byte_source *source, size_t block, block_taker take,
    void *context, off_t *got_to)
{
	size_t room = block, held = 0, scanned = 0;
	// One byte stays free behind the bytes held.
	char *bytes = static_cast<char *>(alloc_or_die(room + 1));
	off_t at = source->begin, held_at = source->begin;
	read_end how = READ_DONE;

	for (;;) {
		// A line longer than the block makes it grow.
		if (held == room) {
			room *= 2;
			bytes = static_cast<char *>(
			    realloc_or_die(bytes, room + 1));
		}
		ssize_t got = read_some(source, bytes + held, room - held, at);
		if (got == -1) {
			how = READ_FAILED;
			break;
		}
		at += got;
		held += static_cast<size_t>(got);
		bool last = got == 0;
		// Bytes already searched for a newline are not searched again
		// while a long line fills the block piece by piece.
		if (!last
		    && memchr(bytes + scanned, '\n', held - scanned)
			== nullptr) {
			scanned = held;
			continue;
		}
		ssize_t taken = take(bytes, held, held_at, last, context);
		if (taken == -1) {
			how = READ_STOPPED;
			break;
		}
		if (last) {
			if (source->stream == nullptr && at < source->end) {
				how = READ_SHORT;
				*got_to = at;
			}
			break;
		}
		held -= static_cast<size_t>(taken);
		memmove(bytes, bytes + taken, held);
		held_at += taken;
		scanned = held;
	}
	int saved = errno;
	free(bytes);
	errno = saved;
	return how;
}
