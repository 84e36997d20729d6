// The files a file search found, held as where each name lies in the plist
// file rather than as copies: a port's names are chained in file order and
// read back from the plist, which stays open, when they are printed.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdint.h>

#include <string_view>

// No hit: the end of a port's chain.
inline constexpr uint32_t NO_HIT = UINT32_MAX;

// One matching file: length bytes of the plist from offset at, and the
// port's next hit.
struct file_hit {
	uint64_t at;
	uint32_t length;
	uint32_t next;
};

// The hits of one search, chained per port by its slot in the port table.
struct file_hits {
	file_hit *hits = nullptr;
	size_t nhits = 0;
	size_t room = 0;
	uint32_t *first = nullptr; // per slot, NO_HIT without a hit
	uint32_t *last = nullptr;
	size_t nslots = 0;
	int fd = -1; // the plist the names lie in, owned
};

// Reads the names of hits back through a window of the plist.
struct hit_reader {
	const file_hits *hits;
	char *window;
	size_t room;
	uint64_t window_at;
	size_t held;
};

// Frees what hits held and sets them up empty for nslots ports.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
void file_hits_start(file_hits *hits, size_t nslots);

// Appends a hit of length bytes at offset at to the chain of slot.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
void file_hits_add(file_hits *hits, size_t slot, uint64_t at, size_t length);

// Returns the first hit of slot, or NO_HIT.
uint32_t file_hits_first(const file_hits *hits, size_t slot);

// Returns the hit after hit in its port's chain, or NO_HIT.
uint32_t file_hits_next(const file_hits *hits, uint32_t hit);

// Frees the hits and closes their plist.
void file_hits_free(file_hits *hits);

// Sets reader up to read the names of hits.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
void hit_reader_open(hit_reader *reader, const file_hits *hits);

// Returns the name of hit, valid until the next call.
// Dies: 74 (EX_IOERR) "ferror()" when the plist cannot be read back.
std::string_view hit_reader_name(hit_reader *reader, uint32_t hit);

// Frees the reader's window.
void hit_reader_close(hit_reader *reader);
