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
	ssize_t got;

	if (source->stream != nullptr) {
		size_t n = fread(bytes, 1, want, source->stream);
		if (n == 0 && ferror(source->stream))
			return -1;
		return static_cast<ssize_t>(n);
	}
	if (source->end >= 0 && static_cast<off_t>(want) > source->end - at)
		want = static_cast<size_t>(source->end - at);
	if (want == 0)
		return 0;
	if (source->map != nullptr) {
		memcpy(bytes, source->map + at, want);
		return static_cast<ssize_t>(want);
	}
	do
		got = source->end >= 0 ? pread(source->fd, bytes, want, at)
				       : read(source->fd, bytes, want);
	while (got == -1 && errno == EINTR);
	return got;
}

void
block_reader_open(block_reader *reader, const byte_source *source, size_t block)
{
	*reader = {*source, nullptr, block, 0, source->begin, source->begin,
	    READ_DONE};
	// One byte stays free behind the bytes held.
	reader->bytes = static_cast<char *>(alloc_or_die(block + 1));
}

// Drops the first taken bytes held.
static void
drop(block_reader *r, size_t taken)
{
	r->held -= taken;
	memmove(r->bytes, r->bytes + taken, r->held);
	r->held_at += static_cast<off_t>(taken);
}

ssize_t
block_reader_fill(block_reader *r, size_t taken)
{
	if (taken > 0)
		drop(r, taken);
	// A line longer than the block makes it grow.
	if (r->held == r->room) {
		r->room *= 2;
		r->bytes = static_cast<char *>(
		    realloc_or_die(r->bytes, r->room + 1));
	}
	ssize_t got = read_some(
	    &r->source, r->bytes + r->held, r->room - r->held, r->at);
	if (got == -1) {
		r->how = READ_FAILED;
		return -1;
	}
	r->at += got;
	r->held += static_cast<size_t>(got);
	if (got == 0)
		r->how = r->source.stream == nullptr && r->source.end >= 0
			&& r->at < r->source.end
		    ? READ_SHORT
		    : READ_DONE;
	return got;
}

void
block_reader_close(block_reader *reader)
{
	int saved = errno;
	free(reader->bytes);
	reader->bytes = nullptr;
	reader->room = reader->held = 0;
	errno = saved;
}
