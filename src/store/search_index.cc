#include <sys/mman.h>

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "store/search_index.h"
#include "support/diag.h"
#include "support/line_id.h"
#include "support/read_at.h"
#include "support/threads.h"

// The file's form, all numbers in the machine's byte order (a store is kept
// for one machine type): the header, the block table (nblocks + 1 entries),
// the bucket table, the trigram table and the lists of blocks.
size_t search_block_bytes = 16 * 1024;

static constexpr char MAGIC[8] = {'T', 'L', 'V', 'S', 'R', 'C', 'H', '1'};
static constexpr uint32_t BYTE_ORDER_MARK = 0x01020304;
// The trigram table is cut into 2^bucket_bits buckets by a hash of the
// trigram, about 16 trigrams each.
static constexpr uint32_t LEAST_BUCKET_BITS = 4;
static constexpr uint32_t MOST_BUCKET_BITS = 16;

struct index_header {
	char magic[8];
	uint32_t order;
	uint32_t block_bytes;
	uint64_t file_size;
	uint64_t plist_size;
	uint64_t index_size;
	uint64_t lines;
	uint32_t nblocks;
	uint32_t ntrigrams;
	uint32_t bucket_bits;
	uint32_t unused;
	uint64_t blocks_at;
	uint64_t buckets_at;
	uint64_t trigrams_at;
	uint64_t postings_at;
	uint64_t records_at; // the records table, nrecords entries
	uint64_t nrecords;
	uint64_t records_check;
	uint64_t check; // of the header before it, the blocks and the buckets
};

// A trigram's entry: its three bytes (the high byte says how its list is
// kept), where its list lies from postings_at, how long it is, and the
// list's checksum.
struct trigram_entry {
	uint32_t key;
	uint32_t length;
	uint64_t at;
	uint32_t check;
	uint32_t unused;
};

// The list's kinds: block numbers as deltas in LEB128 varints (the first
// from 0), or a bitmap of nblocks bits.
static constexpr uint32_t KIND_BITMAP = 1u << 24;

static uint64_t
mix(uint64_t h)
{
	h ^= h >> 32;
	h *= 0xD6E8FEB86659FD93ull;
	h ^= h >> 32;
	return h;
}

uint64_t
search_index_hash(const void *bytes, size_t length)
{
	const unsigned char *p = static_cast<const unsigned char *>(bytes);
	constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
	uint64_t lane[4] = {K ^ length, K * 3, K * 5, K * 7};
	size_t i = 0;

	for (; i + 32 <= length; i += 32) {
		for (int j = 0; j < 4; j++) {
			uint64_t w;
			memcpy(&w, p + i + 8 * j, 8);
			lane[j] = (lane[j] ^ w) * K;
			lane[j] ^= lane[j] >> 29;
		}
	}
	uint64_t h = lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
	for (; i < length; i++)
		h = (h ^ p[i]) * K;
	return mix(h);
}

static uint32_t
fold32(uint64_t h)
{
	return static_cast<uint32_t>(h ^ (h >> 32));
}

static uint32_t
bucket_of(uint32_t key, uint32_t bits)
{
	return ((key & 0xffffff) * 0x9E3779B1u) >> (32 - bits);
}

static unsigned char
fold(unsigned char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// The trigrams are split by their top 12 bits into this many ranges; in
// each, a counting sort by the low 12 bits puts a part's pairs of trigram
// and block in trigram order, each trigram's blocks in ascending order.
static constexpr uint32_t SPLIT = 1u << 12;

struct build_part {
	const unsigned char *plist;
	const uint64_t *starts; // the blocks' starts, nblocks + 1
	uint32_t from, to;	// its blocks
	search_block *blocks;
	uint64_t *seen; // 2^24 bits
	// The trigrams of its blocks, each block's distinct ones in a row,
	// and where each block's row ends.
	uint32_t *met;
	size_t nmet, met_room;
	size_t *ends;
	// Once sorted: the distinct trigrams in ascending order, where each
	// one's blocks start in block (nkeys + 1 starts).
	uint32_t *keys;
	size_t *key_starts;
	size_t nkeys;
	uint32_t *block;
};

static void
put_varint(unsigned char **bytes, uint32_t *length, uint32_t *room, uint32_t v)
{
	if (*length + 5 > *room) {
		*room = *room < 16 ? 16 : *room * 2;
		*bytes = static_cast<unsigned char *>(
		    realloc_or_die(*bytes, *room));
	}
	while (v >= 0x80) {
		(*bytes)[(*length)++] = static_cast<unsigned char>(v | 0x80);
		v >>= 7;
	}
	(*bytes)[(*length)++] = static_cast<unsigned char>(v);
}

// Returns a new block of size bytes, written with zeros: a block that
// calloc leaves to be read first and written later costs a second fault
// for each of its pages, and every thread a flush of its address cache.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
static void *
zeroed(size_t size)
{
	void *block = alloc_or_die(size);

	memset(block, 0, size);
	return block;
}

// Puts the part's pairs of trigram and block in order of trigram, then
// block, and sets its distinct trigrams and where each one's blocks start.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
static void
sort_pairs(build_part *part)
{
	size_t n = part->nmet;
	size_t *starts
	    = static_cast<size_t *>(zeroed((SPLIT + 1) * sizeof(size_t)));
	for (size_t i = 0; i < n; i++)
		starts[(part->met[i] >> 12) + 1]++;
	for (uint32_t t = 0; t < SPLIT; t++)
		starts[t + 1] += starts[t];
	uint16_t *low
	    = static_cast<uint16_t *>(alloc_or_die((n + 1) * sizeof(uint16_t)));
	uint32_t *block
	    = static_cast<uint32_t *>(alloc_or_die((n + 1) * sizeof(uint32_t)));
	size_t *at
	    = static_cast<size_t *>(alloc_or_die(SPLIT * sizeof(size_t)));
	memcpy(at, starts, SPLIT * sizeof(size_t));
	size_t i = 0;
	for (uint32_t b = part->from; b < part->to; b++) {
		for (size_t end = part->ends[b - part->from]; i < end; i++) {
			uint32_t key = part->met[i];
			size_t to = at[key >> 12]++;
			low[to] = static_cast<uint16_t>(key & (SPLIT - 1));
			block[to] = b;
		}
	}
	free(at);
	free(part->met);
	part->met = nullptr;
	// Each range by its low bits, in place through a copy of the range.
	size_t most = 0;
	for (uint32_t t = 0; t < SPLIT; t++)
		most = std::max(most, starts[t + 1] - starts[t]);
	uint32_t *copy = static_cast<uint32_t *>(
	    alloc_or_die((most + 1) * sizeof(uint32_t)));
	uint16_t *copy_low = static_cast<uint16_t *>(
	    alloc_or_die((most + 1) * sizeof(uint16_t)));
	uint32_t *count = static_cast<uint32_t *>(
	    alloc_or_die((SPLIT + 1) * sizeof(uint32_t)));
	size_t keys_room = 1024, nkeys = 0;
	uint32_t *keys = static_cast<uint32_t *>(
	    alloc_or_die(keys_room * sizeof(uint32_t)));
	size_t *key_starts = static_cast<size_t *>(
	    alloc_or_die((keys_room + 1) * sizeof(size_t)));
	for (uint32_t t = 0; t < SPLIT; t++) {
		size_t from = starts[t], length = starts[t + 1] - from;
		if (length == 0)
			continue;
		memset(count, 0, (SPLIT + 1) * sizeof(uint32_t));
		for (size_t j = 0; j < length; j++)
			count[low[from + j] + 1]++;
		for (uint32_t v = 0; v < SPLIT; v++) {
			if (count[v + 1] == 0) {
				count[v + 1] = count[v];
				continue;
			}
			if (nkeys == keys_room) {
				keys_room *= 2;
				keys = static_cast<uint32_t *>(realloc_or_die(
				    keys, keys_room * sizeof(uint32_t)));
				key_starts = static_cast<size_t *>(
				    realloc_or_die(key_starts,
					(keys_room + 1) * sizeof(size_t)));
			}
			keys[nkeys] = t << 12 | v;
			key_starts[nkeys++] = from + count[v];
			count[v + 1] += count[v];
		}
		memcpy(copy, block + from, length * sizeof(uint32_t));
		memcpy(copy_low, low + from, length * sizeof(uint16_t));
		for (size_t j = 0; j < length; j++)
			block[from + count[copy_low[j]]++] = copy[j];
	}
	key_starts[nkeys] = n;
	free(copy);
	free(copy_low);
	free(count);
	free(low);
	free(starts);
	part->keys = keys;
	part->key_starts = key_starts;
	part->nkeys = nkeys;
	part->block = block;
}

// Reads one part's blocks: their checks, lines and trigrams; a thread's
// start routine.
static void *
build_run(void *context)
{
	build_part *part = static_cast<build_part *>(context);

	for (uint32_t b = part->from; b < part->to; b++) {
		const unsigned char *p = part->plist + part->starts[b];
		const unsigned char *end = part->plist + part->starts[b + 1];
		size_t first_met = part->nmet;
		uint32_t lines = 0, t = 0;
		int have = 0;
		auto met = [&](unsigned char c) {
			t = ((t << 8) | c) & 0xffffff;
			if (++have < 3)
				return;
			uint64_t bit = 1ull << (t & 63);
			if (part->seen[t >> 6] & bit)
				return;
			part->seen[t >> 6] |= bit;
			if (part->nmet == part->met_room) {
				part->met_room = part->met_room * 2 + 1024;
				part->met = static_cast<uint32_t *>(
				    realloc_or_die(part->met,
					part->met_room * sizeof(uint32_t)));
			}
			part->met[part->nmet++] = t;
		};
		part->blocks[b].begin = part->starts[b];
		part->blocks[b].check = fold32(search_index_hash(p, end - p));
		// Each line's name, from the "|" before it to its end (its
		// first NUL, or its newline), read as "|", the name and a
		// newline. The trigrams of the bytes it shares from its start
		// with the name before it are known already: a port's names
		// share their directories.
		const unsigned char *prev = nullptr;
		size_t prev_length = 0;
		while (p < end) {
			const unsigned char *nl
			    = static_cast<const unsigned char *>(
				memchr(p, '\n', static_cast<size_t>(end - p)));
			const unsigned char *line_end
			    = nl != nullptr ? nl : end;
			const unsigned char *bar
			    = static_cast<const unsigned char *>(memchr(
				p, '|', static_cast<size_t>(line_end - p)));
			if (nl != nullptr)
				lines++;
			p = nl != nullptr ? nl + 1 : end;
			if (bar == nullptr)
				continue;
			const unsigned char *name_end
			    = static_cast<const unsigned char *>(memchr(bar,
				'\0', static_cast<size_t>(line_end - bar)));
			if (name_end == nullptr)
				name_end = line_end;
			size_t length = static_cast<size_t>(name_end - bar);
			size_t same = 0;
			while (same < length && same < prev_length
			    && bar[same] == prev[same])
				same++;
			// The trigrams from same - 2 on are new, the newline's
			// with them.
			size_t from = same >= 2 ? same - 2 : 0;
			if (same == length && length == prev_length)
				from = length + 1; // the same name again
			have = 0;
			for (size_t i = from; i < length; i++)
				met(fold(bar[i]));
			if (from <= length)
				met('\n');
			prev = bar;
			prev_length = length;
		}
		part->blocks[b].first_line = lines; // made a sum by the caller
		for (size_t i = first_met; i < part->nmet; i++)
			part->seen[part->met[i] >> 6] = 0;
		part->ends[b - part->from] = part->nmet;
	}
	free(part->seen);
	part->seen = nullptr;
	sort_pairs(part);
	return nullptr;
}

// Writes length bytes at bytes to fd; returns false on a failure.
static bool
write_all(int fd, const void *bytes, size_t length)
{
	const char *p = static_cast<const char *>(bytes);

	while (length > 0) {
		ssize_t n = write(fd, p, length);
		if (n == -1 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		length -= static_cast<size_t>(n);
	}
	return true;
}

// A buffered writer of the file.
struct out_buffer {
	int fd;
	unsigned char bytes[1 << 16];
	size_t held;
	bool failed;
};

static void
out_put(out_buffer *out, const void *bytes, size_t length)
{
	if (out->held + length > sizeof(out->bytes)) {
		if (!write_all(out->fd, out->bytes, out->held))
			out->failed = true;
		out->held = 0;
		if (length > sizeof(out->bytes)) {
			if (!write_all(out->fd, bytes, length))
				out->failed = true;
			return;
		}
	}
	if (length > 0)
		memcpy(out->bytes + out->held, bytes, length);
	out->held += length;
}

// A trigram, its bucket and its list made whole.
struct merged {
	uint32_t key;
	uint32_t bucket;
	size_t at; // its list among the lists made in trigram order
	uint32_t length;
	uint32_t bitmap;
};

// Sets *out to the lines of the index file of size bytes at fd, as
// search_index_records gives them, and returns how many; 0 and null when a
// line is not that of a port or reading fails.
static size_t
index_records(int fd, size_t size, search_record **out)
{
	*out = nullptr;
	if (fd == -1 || size == 0)
		return 0;
	void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
	if (map == MAP_FAILED)
		return 0;
	const char *text = static_cast<const char *>(map);
	size_t n = 0, room = 1024;
	search_record *records = static_cast<search_record *>(
	    alloc_or_die(room * sizeof(search_record)));
	bool sound = true;
	for (size_t at = 0; at < size && sound;) {
		const char *line = text + at;
		const char *nl
		    = static_cast<const char *>(memchr(line, '\n', size - at));
		size_t length = nl != nullptr ? static_cast<size_t>(nl - line)
					      : size - at;
		if (length > 0) {
			size_t bars = 0;
			for (size_t i = 0; i < length; i++)
				bars += line[i] == '|';
			const char *bar = static_cast<const char *>(
			    memchr(line, '|', length));
			if (bars != 13 || memchr(line, '\0', length) != nullptr
			    || length > UINT32_MAX) {
				sound = false;
				break;
			}
			if (n == room) {
				room *= 2;
				records = static_cast<search_record *>(
				    realloc_or_die(
					records, room * sizeof(search_record)));
			}
			records[n++] = {read_line_id(line, bar, nullptr),
			    static_cast<uint32_t>(length), at};
		}
		at += length + 1;
	}
	munmap(map, size);
	if (!sound || n == 0) {
		free(records);
		return 0;
	}
	std::stable_sort(records, records + n,
	    [](const search_record &a, const search_record &b) {
		    return a.id < b.id;
	    });
	*out = records;
	return n;
}

// The table of the index's lines, made by a thread of its own beside the
// trigrams' threads.
struct records_job {
	int fd;
	size_t size;
	search_record *records;
	size_t n;
};

static void *
records_run(void *context)
{
	records_job *job = static_cast<records_job *>(context);

	job->n = index_records(job->fd, job->size, &job->records);
	return nullptr;
}

// Reads length bytes at offset of fd into bytes; returns false when fewer
// came.
static bool
read_exactly(int fd, void *bytes, size_t length, uint64_t offset)
{
	return read_at(fd, bytes, length, static_cast<off_t>(offset))
	    == static_cast<ssize_t>(length);
}

// Whether the size bytes at file are an index built with the block size in
// use for a plist of plist_size and an index file of index_size bytes, every
// part of it checking out: the header and its tables, each bucket's entries,
// each list and the record table.
static bool
index_sound(const unsigned char *file, size_t size, uint64_t plist_size,
    uint64_t index_size)
{
	index_header header;

	if (size < sizeof(header))
		return false;
	memcpy(&header, file, sizeof(header));
	if (memcmp(header.magic, MAGIC, sizeof(MAGIC)) != 0
	    || header.order != BYTE_ORDER_MARK
	    || header.block_bytes != search_block_bytes
	    || header.file_size != size || header.plist_size != plist_size
	    || header.index_size != index_size
	    || header.bucket_bits < LEAST_BUCKET_BITS
	    || header.bucket_bits > MOST_BUCKET_BITS)
		return false;
	const uint64_t NBUCKETS = uint64_t {1} << header.bucket_bits;
	uint64_t blocks_bytes
	    = (uint64_t {header.nblocks} + 1) * sizeof(search_block);
	uint64_t buckets_bytes = (2 * NBUCKETS + 1) * sizeof(uint32_t);
	uint64_t entries_bytes
	    = uint64_t {header.ntrigrams} * sizeof(trigram_entry);
	if (header.blocks_at != sizeof(header)
	    || header.buckets_at != header.blocks_at + blocks_bytes
	    || header.trigrams_at != header.buckets_at + buckets_bytes
	    || header.postings_at != header.trigrams_at + entries_bytes
	    || header.postings_at > header.records_at
	    || header.records_at > size
	    || header.nrecords
		> (size - header.records_at) / sizeof(search_record)
	    || header.records_at + header.nrecords * sizeof(search_record)
		!= size)
		return false;
	uint64_t check = search_index_hash(&header, sizeof(header) - 8);
	check = mix(
	    check ^ search_index_hash(file + header.blocks_at, blocks_bytes));
	check = mix(
	    check ^ search_index_hash(file + header.buckets_at, buckets_bytes));
	if (check != header.check
	    || search_index_hash(file + header.records_at,
		   header.nrecords * sizeof(search_record))
		!= header.records_check)
		return false;
	// The tables are checked whole; their values now bound the reads.
	uint32_t *buckets
	    = static_cast<uint32_t *>(alloc_or_die(buckets_bytes));
	memcpy(buckets, file + header.buckets_at, buckets_bytes);
	bool sound = buckets[0] == 0 && buckets[NBUCKETS] == header.ntrigrams;
	for (uint64_t b = 0; b < NBUCKETS && sound; b++) {
		uint32_t from = buckets[b], to = buckets[b + 1];
		sound = from <= to && to <= header.ntrigrams
		    && fold32(search_index_hash(file + header.trigrams_at
			       + uint64_t {from} * sizeof(trigram_entry),
			   (to - from) * sizeof(trigram_entry)))
			== buckets[NBUCKETS + 1 + b];
	}
	free(buckets);
	uint64_t lists = header.records_at - header.postings_at;
	for (uint32_t k = 0; k < header.ntrigrams && sound; k++) {
		trigram_entry entry;
		memcpy(&entry,
		    file + header.trigrams_at + uint64_t {k} * sizeof(entry),
		    sizeof(entry));
		sound = entry.at <= lists && entry.length <= lists - entry.at
		    && ((entry.key & KIND_BITMAP) == 0
			|| entry.length == (header.nblocks + 7) / 8)
		    && fold32(search_index_hash(
			   file + header.postings_at + entry.at, entry.length))
			== entry.check;
	}
	return sound;
}

int
search_index_reuse(
    int old_fd, off_t old_size, off_t plist_size, off_t index_size, int out_fd)
{
	if (old_fd == -1 || old_size <= 0 || plist_size < 0 || index_size < 0)
		return 0;
	size_t size = static_cast<size_t>(old_size);
	unsigned char *file = static_cast<unsigned char *>(alloc_or_die(size));
	int done = 0;
	if (read_exactly(old_fd, file, size, 0)
	    && index_sound(file, size, static_cast<uint64_t>(plist_size),
		static_cast<uint64_t>(index_size)))
		done = write_all(out_fd, file, size) ? 1 : -1;
	int saved = errno;
	free(file);
	errno = saved;
	return done;
}

int
search_index_build(int plist_fd, off_t plist_size, int index_fd,
    off_t index_size, int out_fd, int threads)
{
	size_t size = static_cast<size_t>(plist_size);
	const unsigned char *plist = nullptr;
	void *map = nullptr;

	if (size > 0) {
		map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, plist_fd, 0);
		if (map == MAP_FAILED)
			return -1;
		plist = static_cast<const unsigned char *>(map);
		madvise(map, size, MADV_SEQUENTIAL);
	}
	// The blocks: each ends at the first line end search_block_bytes or
	// more from its start.
	size_t room = size / search_block_bytes + 2;
	uint64_t *starts
	    = static_cast<uint64_t *>(alloc_or_die(room * sizeof(uint64_t)));
	uint32_t nblocks = 0;
	for (size_t at = 0; at < size;) {
		starts[nblocks++] = at;
		size_t end = at + search_block_bytes;
		if (end >= size) {
			end = size;
		} else {
			const void *nl
			    = memchr(plist + end - 1, '\n', size - end + 1);
			end = nl == nullptr
			    ? size
			    : static_cast<size_t>(
				  static_cast<const unsigned char *>(nl)
				  - plist)
				+ 1;
		}
		at = end;
	}
	starts[nblocks] = size;
	search_block *blocks = static_cast<search_block *>(
	    alloc_or_die((nblocks + 1) * sizeof(search_block)));

	int nparts = worker_threads(threads);
	if (static_cast<uint32_t>(nparts) > nblocks)
		nparts = nblocks > 0 ? static_cast<int>(nblocks) : 1;
	build_part parts[MOST_THREADS] = {};
	for (int i = 0; i < nparts; i++) {
		build_part *part = &parts[i];
		part->plist = plist;
		part->starts = starts;
		part->from = static_cast<uint32_t>(
		    static_cast<uint64_t>(nblocks) * i / nparts);
		part->to = static_cast<uint32_t>(
		    static_cast<uint64_t>(nblocks) * (i + 1) / nparts);
		part->blocks = blocks;
		part->ends = static_cast<size_t *>(
		    alloc_or_die((part->to - part->from + 1) * sizeof(size_t)));
		part->seen = static_cast<uint64_t *>(zeroed(1 << 21));
	}
	records_job records_work
	    = {index_fd, static_cast<size_t>(index_size), nullptr, 0};
	pthread_t records_thread;
	bool records_apart = pthread_create(&records_thread, nullptr,
				 records_run, &records_work)
	    == 0;
	if (!records_apart)
		records_run(&records_work);
	run_in_threads(build_run, parts, sizeof(build_part), nparts);
	uint64_t lines = 0;
	for (uint32_t b = 0; b < nblocks; b++) {
		uint32_t in_block = blocks[b].first_line;
		blocks[b].first_line = static_cast<uint32_t>(lines);
		lines += in_block;
	}
	blocks[nblocks] = {size, static_cast<uint32_t>(lines), 0};
	if (map != nullptr)
		munmap(map, size);

	// Each trigram's list first, in trigram order, merged from the parts
	// (whose blocks ascend from one part to the next), in the smaller of
	// its two forms.
	size_t bitmap_bytes = (nblocks + 7) / 8;
	size_t nkeys = 0, keys_room = 0;
	for (int i = 0; i < nparts; i++)
		keys_room += parts[i].nkeys;
	merged *keys = static_cast<merged *>(
	    alloc_or_die((keys_room + 1) * sizeof(merged)));
	unsigned char *lists = nullptr;
	size_t nlists = 0, lists_room = 0;
	unsigned char *list = nullptr;
	uint32_t list_length = 0, list_room = 0;
	size_t cursor[MOST_THREADS] = {};
	for (;;) {
		uint32_t key = UINT32_MAX;
		for (int i = 0; i < nparts; i++) {
			if (cursor[i] < parts[i].nkeys)
				key = std::min(key, parts[i].keys[cursor[i]]);
		}
		if (key == UINT32_MAX)
			break;
		// Hands take each block that holds key, in ascending order.
		auto each_block = [&](auto take) {
			for (int i = 0; i < nparts; i++) {
				const build_part *part = &parts[i];
				size_t c = cursor[i];
				if (c == part->nkeys || part->keys[c] != key)
					continue;
				for (size_t j = part->key_starts[c];
				     j < part->key_starts[c + 1]; j++)
					take(part->block[j]);
			}
		};
		uint32_t prev = 0;
		list_length = 0;
		each_block([&](uint32_t block) {
			put_varint(
			    &list, &list_length, &list_room, block - prev);
			prev = block;
		});
		bool bitmap = bitmap_bytes < list_length;
		size_t length = bitmap ? bitmap_bytes : list_length;
		if (nlists + length > lists_room) {
			lists_room = (nlists + length) * 2;
			lists = static_cast<unsigned char *>(
			    realloc_or_die(lists, lists_room));
		}
		unsigned char *at = lists + nlists;
		if (bitmap) {
			memset(at, 0, length);
			each_block([&](uint32_t block) {
				at[block / 8] |= static_cast<unsigned char>(
				    1u << (block % 8));
			});
		} else if (length > 0) {
			memcpy(at, list, length);
		}
		for (int i = 0; i < nparts; i++) {
			if (cursor[i] < parts[i].nkeys
			    && parts[i].keys[cursor[i]] == key)
				cursor[i]++;
		}
		keys[nkeys++]
		    = {key, 0, nlists, static_cast<uint32_t>(length), bitmap};
		nlists += length;
	}
	free(list);
	for (int i = 0; i < nparts; i++) {
		free(parts[i].keys);
		free(parts[i].key_starts);
		free(parts[i].block);
		free(parts[i].ends);
	}

	// Every trigram once, in the order of the trigram table: by bucket,
	// then by key, the lists in that order.
	uint32_t bits = LEAST_BUCKET_BITS;
	while (bits < MOST_BUCKET_BITS && (size_t {16} << bits) < nkeys)
		bits++;
	const uint32_t NBUCKETS = 1u << bits;
	for (size_t k = 0; k < nkeys; k++)
		keys[k].bucket = bucket_of(keys[k].key, bits);
	std::stable_sort(
	    keys, keys + nkeys, [](const merged &a, const merged &b) {
		    return a.bucket < b.bucket;
	    });
	trigram_entry *entries = static_cast<trigram_entry *>(
	    alloc_or_die((nkeys + 1) * sizeof(trigram_entry)));
	unsigned char *postings
	    = static_cast<unsigned char *>(alloc_or_die(nlists + 1));
	size_t npostings = 0;
	for (size_t k = 0; k < nkeys; k++) {
		const merged &m = keys[k];
		unsigned char *at = postings + npostings;
		if (m.length > 0)
			memcpy(at, lists + m.at, m.length);
		entries[k] = {m.key | (m.bitmap ? KIND_BITMAP : 0), m.length,
		    npostings, fold32(search_index_hash(at, m.length)), 0};
		npostings += m.length;
	}
	free(lists);
	uint32_t *buckets = static_cast<uint32_t *>(
	    alloc_or_die((2 * NBUCKETS + 1) * sizeof(uint32_t)));
	size_t k = 0;
	for (uint32_t b = 0; b <= NBUCKETS; b++) {
		buckets[b] = static_cast<uint32_t>(k);
		while (k < nkeys && keys[k].bucket == b)
			k++;
	}
	for (uint32_t b = 0; b < NBUCKETS; b++)
		buckets[NBUCKETS + 1 + b]
		    = fold32(search_index_hash(entries + buckets[b],
			(buckets[b + 1] - buckets[b]) * sizeof(trigram_entry)));
	free(keys);
	free(starts);

	index_header header = {};
	memcpy(header.magic, MAGIC, sizeof(MAGIC));
	header.order = BYTE_ORDER_MARK;
	header.block_bytes = search_block_bytes;
	header.plist_size = size;
	header.index_size = static_cast<uint64_t>(index_size);
	header.lines = lines;
	header.nblocks = nblocks;
	header.ntrigrams = static_cast<uint32_t>(nkeys);
	header.bucket_bits = bits;
	size_t blocks_bytes = (nblocks + 1) * sizeof(search_block);
	size_t buckets_bytes = (2 * NBUCKETS + 1) * sizeof(uint32_t);
	header.blocks_at = sizeof(header);
	header.buckets_at = header.blocks_at + blocks_bytes;
	header.trigrams_at = header.buckets_at + buckets_bytes;
	header.postings_at = header.trigrams_at + nkeys * sizeof(trigram_entry);
	if (records_apart)
		pthread_join(records_thread, nullptr);
	search_record *records = records_work.records;
	size_t nrecords = records_work.n;
	header.records_at = header.postings_at + npostings;
	header.nrecords = nrecords;
	header.records_check
	    = search_index_hash(records, nrecords * sizeof(search_record));
	header.file_size = header.records_at + nrecords * sizeof(search_record);
	uint64_t check = search_index_hash(&header, sizeof(header) - 8);
	check = mix(check ^ search_index_hash(blocks, blocks_bytes));
	check = mix(check ^ search_index_hash(buckets, buckets_bytes));
	header.check = check;

	out_buffer *out
	    = static_cast<out_buffer *>(alloc_or_die(sizeof(out_buffer)));
	out->fd = out_fd;
	out->held = 0;
	out->failed = false;
	out_put(out, &header, sizeof(header));
	out_put(out, blocks, blocks_bytes);
	out_put(out, buckets, buckets_bytes);
	out_put(out, entries, nkeys * sizeof(trigram_entry));
	out_put(out, postings, npostings);
	out_put(out, records, nrecords * sizeof(search_record));
	if (!write_all(out->fd, out->bytes, out->held))
		out->failed = true;
	bool failed = out->failed;
	int saved = errno;
	free(out);
	free(entries);
	free(postings);
	free(records);
	free(buckets);
	free(blocks);
	errno = saved;
	return failed ? -1 : 0;
}

bool
search_index_open(search_index *index, int fd, off_t file_size,
    off_t plist_size, off_t index_size)
{
	index_header header;

	*index = {};
	index->fd = -1;
	if (file_size < static_cast<off_t>(sizeof(header))
	    || !read_exactly(fd, &header, sizeof(header), 0))
		return false;
	size_t blocks_bytes
	    = (static_cast<size_t>(header.nblocks) + 1) * sizeof(search_block);
	if (header.bucket_bits < LEAST_BUCKET_BITS
	    || header.bucket_bits > MOST_BUCKET_BITS)
		return false;
	const uint32_t NBUCKETS = 1u << header.bucket_bits;
	size_t buckets_bytes = (2 * NBUCKETS + 1) * sizeof(uint32_t);
	if (memcmp(header.magic, MAGIC, sizeof(MAGIC)) != 0
	    || header.order != BYTE_ORDER_MARK
	    || header.file_size != static_cast<uint64_t>(file_size)
	    || header.plist_size != static_cast<uint64_t>(plist_size)
	    || header.index_size != static_cast<uint64_t>(index_size)
	    || header.blocks_at != sizeof(header)
	    || header.buckets_at != header.blocks_at + blocks_bytes
	    || header.trigrams_at != header.buckets_at + buckets_bytes
	    || header.postings_at
		!= header.trigrams_at
		    + static_cast<uint64_t>(header.ntrigrams)
			* sizeof(trigram_entry)
	    || header.postings_at > header.records_at
	    || header.records_at + header.nrecords * sizeof(search_record)
		!= header.file_size)
		return false;
	search_block *blocks
	    = static_cast<search_block *>(alloc_or_die(blocks_bytes));
	uint32_t *buckets
	    = static_cast<uint32_t *>(alloc_or_die(buckets_bytes));
	bool sound = read_exactly(fd, blocks, blocks_bytes, header.blocks_at)
	    && read_exactly(fd, buckets, buckets_bytes, header.buckets_at);
	if (sound) {
		uint64_t check = search_index_hash(&header, sizeof(header) - 8);
		check = mix(check ^ search_index_hash(blocks, blocks_bytes));
		check = mix(check ^ search_index_hash(buckets, buckets_bytes));
		sound = check == header.check
		    && blocks[header.nblocks].begin == header.plist_size
		    && buckets[NBUCKETS] == header.ntrigrams;
	}
	if (!sound) {
		free(blocks);
		free(buckets);
		return false;
	}
	index->fd = fd;
	index->file_size = header.file_size;
	index->nblocks = header.nblocks;
	index->lines = header.lines;
	index->blocks = blocks;
	index->buckets = buckets;
	index->trigrams_at = header.trigrams_at;
	index->postings_at = header.postings_at;
	index->ntrigrams = header.ntrigrams;
	index->records_at = header.records_at;
	index->nrecords = static_cast<uint32_t>(header.nrecords);
	index->records_check = header.records_check;
	index->index_size = header.index_size;
	index->bucket_bits = header.bucket_bits;
	return true;
}

search_lookup
search_index_lookup(
    const search_index *index, const unsigned char *text, uint64_t *blocks)
{
	uint32_t key = static_cast<uint32_t>(fold(text[0])) << 16
	    | static_cast<uint32_t>(fold(text[1])) << 8 | fold(text[2]);
	const uint32_t NBUCKETS = 1u << index->bucket_bits;
	uint32_t b = bucket_of(key, index->bucket_bits);
	uint32_t from = index->buckets[b], to = index->buckets[b + 1];
	size_t words = (index->nblocks + 63) / 64;

	memset(blocks, 0, words * 8);
	if (from > to || to > index->ntrigrams)
		return SEARCH_DAMAGED;
	if (from == to)
		return index->buckets[NBUCKETS + 1 + b]
			== fold32(search_index_hash(nullptr, 0))
		    ? SEARCH_ABSENT
		    : SEARCH_DAMAGED;
	size_t n = to - from;
	trigram_entry *entries = static_cast<trigram_entry *>(
	    alloc_or_die(n * sizeof(trigram_entry)));
	search_lookup found = SEARCH_ABSENT;
	const trigram_entry *entry = nullptr;
	if (!read_exactly(index->fd, entries, n * sizeof(trigram_entry),
		index->trigrams_at + from * sizeof(trigram_entry))
	    || fold32(search_index_hash(entries, n * sizeof(trigram_entry)))
		!= index->buckets[NBUCKETS + 1 + b]) {
		found = SEARCH_DAMAGED;
	} else {
		for (size_t i = 0; i < n; i++) {
			if ((entries[i].key & 0xffffff) == key)
				entry = &entries[i];
		}
	}
	if (entry != nullptr) {
		bool bitmap = (entry->key & KIND_BITMAP) != 0;
		size_t length = entry->length;
		unsigned char *list
		    = static_cast<unsigned char *>(alloc_or_die(length + 1));
		if (entry->at + length > index->records_at - index->postings_at
		    || (bitmap && length != (index->nblocks + 7) / 8)
		    || !read_exactly(
			index->fd, list, length, index->postings_at + entry->at)
		    || fold32(search_index_hash(list, length))
			!= entry->check) {
			found = SEARCH_DAMAGED;
		} else if (bitmap) {
			for (size_t i = 0; i < length; i++)
				blocks[i / 8] |= static_cast<uint64_t>(list[i])
				    << (8 * (i % 8));
			if (index->nblocks % 64 != 0)
				blocks[words - 1]
				    &= (1ull << (index->nblocks % 64)) - 1;
			found = SEARCH_FOUND;
		} else {
			uint64_t block = 0;
			found = SEARCH_FOUND;
			for (size_t i = 0; i < length;) {
				uint32_t v = 0;
				int shift = 0;
				while (i < length && (list[i] & 0x80)
				    && shift < 28) {
					v |= (list[i++] & 0x7fu) << shift;
					shift += 7;
				}
				if (i == length) {
					found = SEARCH_DAMAGED;
					break;
				}
				v |= static_cast<uint32_t>(list[i++]) << shift;
				block += v;
				if (block >= index->nblocks) {
					found = SEARCH_DAMAGED;
					break;
				}
				blocks[block / 64] |= 1ull << (block % 64);
			}
		}
		free(list);
	}
	free(entries);
	return found;
}

void
search_index_close(search_index *index)
{
	free(index->blocks);
	free(index->buckets);
	*index = {};
	index->fd = -1;
}

bool
search_index_block_sound(
    const search_index *index, uint32_t block, const char *bytes)
{
	const search_block *b = &index->blocks[block];
	return fold32(search_index_hash(bytes, (b + 1)->begin - b->begin))
	    == b->check;
}

size_t
search_index_records(const search_index *index, search_record **records)
{
	size_t n = index->nrecords;

	*records = nullptr;
	if (n == 0)
		return 0;
	search_record *got = static_cast<search_record *>(
	    alloc_or_die(n * sizeof(search_record)));
	bool sound = read_exactly(index->fd, got, n * sizeof(search_record),
			 index->records_at)
	    && search_index_hash(got, n * sizeof(search_record))
		== index->records_check;
	for (size_t i = 0; i < n && sound; i++)
		sound = got[i].at + got[i].length <= index->index_size
		    && (i == 0 || got[i - 1].id <= got[i].id);
	if (!sound) {
		free(got);
		return 0;
	}
	*records = got;
	return n;
}
