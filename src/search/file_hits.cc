#include <err.h>
#include <errno.h>
#include <stdlib.h>
#include <sysexits.h>
#include <unistd.h>

#include "search/file_hits.h"
#include "support/diag.h"

// How much of the plist a reader holds at once: a port's names lie
// together, and ports are printed in the order of the file.
static constexpr size_t WINDOW_BYTES = 256 * 1024;

void
file_hits_start(file_hits *hits, size_t nslots)
{
	file_hits_free(hits);
	size_t bytes = (nslots > 0 ? nslots : 1) * sizeof(uint32_t);
	hits->first = static_cast<uint32_t *>(alloc_or_die(bytes));
	hits->last = static_cast<uint32_t *>(alloc_or_die(bytes));
	for (size_t i = 0; i < nslots; i++)
		hits->first[i] = hits->last[i] = NO_HIT;
	hits->nslots = nslots;
}

void
file_hits_add(file_hits *hits, size_t slot, uint64_t at, size_t length)
{
	if (hits->nhits == hits->room) {
		hits->room = hits->room > 0 ? hits->room * 2 : 1024;
		hits->hits = static_cast<file_hit *>(
		    realloc_or_die(hits->hits, hits->room * sizeof(file_hit)));
	}
	uint32_t hit = static_cast<uint32_t>(hits->nhits++);
	hits->hits[hit] = {at, static_cast<uint32_t>(length), NO_HIT};
	if (hits->first[slot] == NO_HIT)
		hits->first[slot] = hit;
	else
		hits->hits[hits->last[slot]].next = hit;
	hits->last[slot] = hit;
}

uint32_t
file_hits_first(const file_hits *hits, size_t slot)
{
	return slot < hits->nslots ? hits->first[slot] : NO_HIT;
}

uint32_t
file_hits_next(const file_hits *hits, uint32_t hit)
{
	return hits->hits[hit].next;
}

void
file_hits_free(file_hits *hits)
{
	free(hits->hits);
	free(hits->first);
	free(hits->last);
	if (hits->fd != -1)
		close(hits->fd);
	*hits = file_hits {};
}

void
hit_reader_open(hit_reader *reader, const file_hits *hits)
{
	*reader = {hits, static_cast<char *>(alloc_or_die(WINDOW_BYTES)),
	    WINDOW_BYTES, 0, 0};
}

// Fills the window from offset at with at least length bytes.
// Dies: 74 (EX_IOERR) "ferror()".
static void
fill_window(hit_reader *reader, uint64_t at, size_t length)
{
	if (length > reader->room) {
		free(reader->window);
		reader->room = length;
		reader->window = static_cast<char *>(alloc_or_die(length));
	}
	reader->window_at = at;
	reader->held = 0;
	while (reader->held < reader->room) {
		ssize_t got = pread(reader->hits->fd,
		    reader->window + reader->held, reader->room - reader->held,
		    static_cast<off_t>(at + reader->held));
		if (got == -1 && errno == EINTR)
			continue;
		if (got == -1)
			err(EX_IOERR, "ferror()");
		if (got == 0)
			break;
		reader->held += static_cast<size_t>(got);
	}
	if (reader->held < length) {
		errno = EIO;
		err(EX_IOERR, "ferror()");
	}
}

std::string_view
hit_reader_name(hit_reader *reader, uint32_t hit)
{
	const file_hit *h = &reader->hits->hits[hit];

	if (h->at < reader->window_at
	    || h->at + h->length > reader->window_at + reader->held)
		fill_window(reader, h->at, h->length);
	return {reader->window + (h->at - reader->window_at), h->length};
}

void
hit_reader_close(hit_reader *reader)
{
	free(reader->window);
	reader->window = nullptr;
}
