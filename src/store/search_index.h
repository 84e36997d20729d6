// The store's search index (format.h's STORE_SEARCH_FILE): for every
// trigram of the plist's file names, the blocks of lines that hold it, so
// that a file search reads only the blocks where its pattern's required
// texts can stand. docs/store-format.md tells the file's form.
//
// The index is built from a finished plist and the size of its index file;
// a reader takes it only when its header, its tables and every list it reads
// check out against their checksums and the sizes of the files it was built
// for, and else scans the plist as a store without one.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdint.h>

// The bytes a block of plist lines holds at least: a block ends at the first
// line end from there on (or the file's end). 16 KiB; the tests set it
// small to cut small files into many blocks.
extern size_t search_block_bytes;

// The checksum the index keeps of a block of plist bytes, and of its own
// parts.
uint64_t search_index_hash(const void *bytes, size_t length);

// Builds the index of the plist of plist_size bytes open at plist_fd, and of
// the index file of index_size bytes open at index_fd (-1: a file of that
// size that the index has no table of), and writes it to out_fd, with up to
// threads threads (0: one for each processor, at most eight); returns 0, or
// -1 with errno set when reading or writing failed.
// Dies: 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu".
int search_index_build(int plist_fd, off_t plist_size, int index_fd,
    off_t index_size, int out_fd, int threads);

// Writes to out_fd the bytes of the index of old_size bytes open at old_fd,
// when it was built with the block size in use for a plist of plist_size
// and an index file of index_size bytes, and its header, tables, lists and
// record table all check out against their checksums: for a new store
// whose plist and index are those the old index was built from. Returns 1
// when it wrote them, 0 when the old index does not serve (nothing is
// written: the caller builds one), or -1 with errno set when writing failed.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
int search_index_reuse(
    int old_fd, off_t old_size, off_t plist_size, off_t index_size, int out_fd);

struct search_index;

// Where the line of a port lies in the index file.
struct search_record {
	uint32_t id;
	uint32_t length; // without its newline
	uint64_t at;
};

// Sets *records to a new array of the index file's lines, one for each line
// that is not empty, in ascending id order (stable for equal ids), and
// returns how many there are; returns 0, *records null, when the index has
// no table of them (its index file held a line of other than 13 fields or
// with a NUL) or the table does not check out.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
size_t search_index_records(const search_index *index, search_record **records);

// One block of the plist as the index names it.
struct search_block {
	uint64_t begin;	     // its first byte's offset in the plist
	uint32_t first_line; // how many lines stand before it
	uint32_t check;	     // the checksum of its bytes, folded to 32 bits
};

// An index opened for a search: its header and block table checked and
// held, the rest read on demand.
struct search_index {
	int fd;
	uint64_t file_size;
	uint32_t nblocks;
	uint64_t lines;	      // the plist's lines
	search_block *blocks; // nblocks + 1, the last at the plist's end
	uint32_t bucket_bits;
	uint32_t *buckets; // 2^bucket_bits + 1 starts, as many checks but one
	uint64_t trigrams_at;
	uint64_t postings_at;
	uint64_t records_at;
	uint32_t nrecords;
	uint64_t records_check;
	uint64_t index_size;
	uint32_t ntrigrams;
};

// Opens the index at fd (which it does not take) for a plist of plist_size
// and an index file of index_size bytes: returns true when its header and
// tables check out and were built for those sizes, else false (an index of
// another store, damaged or cut short); the caller then scans as without one.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
bool search_index_open(search_index *index, int fd, off_t file_size,
    off_t plist_size, off_t index_size);

// What a trigram's lookup found.
enum search_lookup {
	SEARCH_FOUND,	// *blocks holds the blocks that hold it
	SEARCH_ABSENT,	// no block holds it
	SEARCH_DAMAGED, // the index does not check out: scan without it
};

// Sets the bitmap at blocks ((nblocks + 63) / 64 words) to the blocks that
// hold the trigram of the three bytes at text, ASCII letters folded to
// lower case, and says what it found.
search_lookup search_index_lookup(
    const search_index *index, const unsigned char *text, uint64_t *blocks);

// Returns whether bytes, the bytes of the plist that block holds, are those
// the index was built from (its checksum).
bool search_index_block_sound(
    const search_index *index, uint32_t block, const char *bytes);

// Releases what search_index_open held.
void search_index_close(search_index *index);
