#include <err.h>
#include <errno.h>
#include <stdlib.h>
#include <sysexits.h>
#include <unistd.h>

#include "search/file_hits.h"
#include "support/diag.h"
#include "support/read_at.h"

// How much of the plist a reader holds at once: a port's names lie
// together, and ports are printed in the order of the file. It reads at
// least READ_LEAST bytes at a time, and more only as far as the names of
// the port it reads reach while each lies within NEAR_BYTES of the one
// before: a search that finds a name here and there reads little of the
// file again, and one that finds a few in each of many ports' lists no more
// than those few (a read costs about what copying a few KiB more does).
static constexpr size_t WINDOW_BYTES = 256 * 1024;
static constexpr size_t READ_LEAST = 4 * 1024;
static constexpr uint64_t NEAR_BYTES = 4 * 1024;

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

// Fills the window from offset at with want bytes, or as many as the file
// holds, at least length of them.
// Dies: 74 (EX_IOERR) "ferror()".
static void
fill_window(hit_reader *reader, uint64_t at, size_t want, size_t length)
{
	if (want > reader->room) {
		free(reader->window);
		reader->room = want;
		reader->window = static_cast<char *>(alloc_or_die(want));
	}
	reader->window_at = at;
	ssize_t got = read_at(
	    reader->hits->fd, reader->window, want, static_cast<off_t>(at));
	if (got == -1)
		err(EX_IOERR, "ferror()");
	reader->held = static_cast<size_t>(got);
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
	    || h->at + h->length > reader->window_at + reader->held) {
		// As far as the port's next names that fit in a window reach.
		uint64_t end = h->at + h->length;
		for (uint32_t n = h->next; n != NO_HIT;
		     n = reader->hits->hits[n].next) {
			const file_hit *m = &reader->hits->hits[n];
			if (m->at < h->at || m->at > end + NEAR_BYTES
			    || m->at + m->length - h->at > WINDOW_BYTES)
				break;
			if (m->at + m->length > end)
				end = m->at + m->length;
		}
		size_t want = static_cast<size_t>(end - h->at);
		if (want < READ_LEAST)
			want = READ_LEAST;
		fill_window(reader, h->at, want, h->length);
	}
	return {reader->window + (h->at - reader->window_at), h->length};
}

void
hit_reader_close(hit_reader *reader)
{
	free(reader->window);
	reader->window = nullptr;
}
