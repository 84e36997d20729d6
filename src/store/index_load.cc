#include <err.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/file_window.h"
#include "store/index_load.h"
#include "store/search_index.h"
#include "support/compat.h"
#include "support/diag.h"
#include "support/line_id.h"
#include "support/lines.h"
#include "support/read_ahead.h"
#include "support/read_at.h"
#include "support/threads.h"

// Copies of lines are made in blocks of this size (or of one longer line),
// on large pages; records in blocks of this size. The names and paths of
// records not cut into fields start small blocks of ordinary pages: a
// search that cuts few lines keeps its memory small.
static constexpr size_t TEXT_BLOCK = 2 * LARGE_PAGE;
static constexpr size_t KEY_BLOCK = 64 * 1024;
// The lines read again as records are given their fields go to blocks of
// ordinary pages: a search prints from a few to all of the ports, and a
// large page costs its whole clearing however little of it is used.
static constexpr size_t REREAD_TEXT_BLOCK = 256 * 1024;
static constexpr size_t RECORD_BLOCK_SIZE = 1024 * 1024;

// How much of the index file a thread reads at once, and how much is read
// ahead when a record's line is read again: records are mostly asked for in
// file order.
static constexpr size_t READ_BLOCK = 256 * 1024;
static constexpr size_t REREAD_BLOCK = 256 * 1024;

size_t index_part_bytes = 4 * 1024 * 1024;
int index_threads = 0;

// A block of copied lines; its bytes follow it.
struct text_block {
	text_block *next;
	size_t used;
	size_t room;
};

// A block of records; they follow it.
struct record_block {
	record_block *next;
	size_t used;
};

// Where copies of lines and records are made.
struct index_arena {
	text_block *texts; // the newest first
	record_block *records;
};

struct index_file {
	file_window window; // the open file, for lines read again
	index_arena arena;
};

static char *
text_bytes(text_block *block)
{
	return reinterpret_cast<char *>(block + 1);
}

static port_record *
block_records(record_block *block)
{
	return reinterpret_cast<port_record *>(block + 1);
}

static_assert(sizeof(text_block) % alignof(port_record) == 0);
static constexpr size_t RECORDS_PER_BLOCK
    = (RECORD_BLOCK_SIZE - sizeof(record_block)) / sizeof(port_record);
static_assert(sizeof(record_block) % alignof(port_record) == 0);

void
store_fill_record(port_record *record, char *text)
{
	char *bar;

	memset(record, 0, sizeof(*record));
	bar = strchr_or_die(text, '|');
	*bar = '\0';
	record->line = bar + 1;
	parse_index_line(record);
	record->id = read_line_id(text, bar, nullptr);
}

// Returns room for length bytes and a NUL behind them, made in the newest
// block, or in a new one of at least block_size bytes.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
static char *
reserve_text(index_arena *arena, size_t length, size_t block_size)
{
	text_block *block = arena->texts;

	if (block == NULL || block->room - block->used < length + 1) {
		size_t room = length + 1 > block_size ? length + 1 : block_size;
		block = static_cast<text_block *>(
		    alloc_large_or_die(sizeof(text_block) + room));
		block->next = arena->texts;
		block->used = 0;
		block->room = room;
		arena->texts = block;
	}
	char *bytes = text_bytes(block) + block->used;
	block->used += length + 1;
	return bytes;
}

// Returns a copy of the length bytes at bytes, ended by a NUL, made in the
// newest block, or in a new one of at least block_size bytes.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
static char *
copy_text(index_arena *arena, const char *bytes, size_t length,
    size_t block_size = TEXT_BLOCK)
{
	char *copy = reserve_text(arena, length, block_size);

	memcpy(copy, bytes, length);
	copy[length] = '\0';
	return copy;
}

// Has the system fill in the pages of the size bytes at bytes now, where it
// can: one call costs less than a fault for each page as they are first
// written. Only a hint.
static void
populate(void *bytes, size_t size)
{
#ifdef MADV_POPULATE_WRITE
	uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
	uintptr_t from
	    = (reinterpret_cast<uintptr_t>(bytes) + page - 1) & ~(page - 1);
	uintptr_t to
	    = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(page - 1);
	if (from < to)
		(void)madvise(reinterpret_cast<void *>(from), to - from,
		    MADV_POPULATE_WRITE);
#else
	(void)bytes;
	(void)size;
#endif
}

// Returns a new record, every member zero.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
static port_record *
new_record(index_arena *arena)
{
	record_block *block = arena->records;

	if (block == NULL || block->used == RECORDS_PER_BLOCK) {
		block = static_cast<record_block *>(
		    alloc_or_die(RECORD_BLOCK_SIZE));
		block->next = arena->records;
		block->used = 0;
		arena->records = block;
	}
	port_record *record = &block_records(block)[block->used++];
	memset(record, 0, sizeof(*record));
	return record;
}

// Returns the number of "|" in the length bytes at text.
static size_t
count_bars(const char *text, size_t length)
{
	size_t count = 0, i = 0;

#if defined(__SSE2__)
	const __m128i bar = _mm_set1_epi8('|');
	while (length - i >= 16) {
		// Each byte lane counts up to 255 before the lanes are summed.
		size_t steps = (length - i) / 16;
		if (steps > 255)
			steps = 255;
		__m128i lanes = _mm_setzero_si128();
		for (size_t s = 0; s < steps; s++, i += 16) {
			__m128i v = _mm_loadu_si128(
			    reinterpret_cast<const __m128i *>(text + i));
			lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, bar));
		}
		__m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
		count += static_cast<size_t>(_mm_extract_epi16(sums, 0))
		    + static_cast<size_t>(_mm_extract_epi16(sums, 4));
	}
#endif
	for (; i < length; i++)
		count += text[i] == '|';
	return count;
}

// Gives the record of a stored index line that is not cut into fields, length
// bytes at line with every "|" it needs, its id and copies of its name and
// path: what finding a stored port by its path and comparing its version
// take, for a few bytes of the line.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
static void
set_key_fields(
    index_arena *arena, port_record *record, const char *line, size_t length)
{
	const char *end = line + length;
	const char *bar = static_cast<const char *>(memchr(line, '|', length));
	const char *name = bar + 1;
	const char *path = static_cast<const char *>(memchr(
			       name, '|', static_cast<size_t>(end - name)))
	    + 1;
	const char *rest = static_cast<const char *>(
	    memchr(path, '|', static_cast<size_t>(end - path)));

	record->id = read_line_id(line, bar, nullptr);
	record->name = copy_text(
	    arena, name, static_cast<size_t>(path - 1 - name), KEY_BLOCK);
	record->path = copy_text(
	    arena, path, static_cast<size_t>(rest - path), KEY_BLOCK);
}

// A part of the index file, from offset begin to end (line starts, or the
// file's end), and what its read found: its records in file order, and the
// first trouble, which ends its read.
struct index_part {
	int fd;
	off_t begin;
	off_t end;
	index_line_filter keep;
	const void *context;
	index_arena arena;
	port_record **records;
	size_t nrecords;
	size_t room;
	char *damaged;	// a copy of the first damaged line, or null
	int short_file; // the file ended at ended_at, before its size
	off_t ended_at;
	int read_failed; // read() failed with read_errno
	int read_errno;
};

// Takes one line of the index, length bytes at line (up to its newline or
// a NUL before it) that lie at offset in the file: an empty one is skipped;
// one that keep takes is copied and cut; a damaged one is copied for the
// end of the program and ends the part's read (returns 0); any other gets
// its id and its place.
// Dies: 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu".
static int
take_line(index_part *part, const char *line, size_t length, off_t offset)
{
	if (length == 0)
		return 1;
	if (count_bars(line, length) != INDEX_FIELDS) {
		part->damaged = copy_text(&part->arena, line, length);
		return 0;
	}
	if (part->nrecords == part->room) {
		part->room = part->room > 0 ? part->room * 2 : 1024;
		size_t bytes = part->room * sizeof(port_record *);
		part->records = static_cast<port_record **>(
		    realloc_or_die(part->records, bytes));
	}
	port_record *record = new_record(&part->arena);
	if (part->keep != NULL && part->keep(line, length, part->context))
		store_fill_record(
		    record, copy_text(&part->arena, line, length));
	else {
		set_key_fields(&part->arena, record, line, length);
		record->line_at = offset;
		record->line_length = length;
	}
	part->records[part->nrecords++] = record;
	return 1;
}

// Reads one part of the index file through, taking its lines; a thread's
// start routine.
// Dies: 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu"; as take_line.
static void *
read_part(void *context)
{
	index_part *part = static_cast<index_part *>(context);
	byte_source range
	    = {nullptr, part->fd, part->begin, part->end, nullptr};
	line_cursor cursor;
	cursor_line line;

	line_cursor_open(&cursor, &range, READ_BLOCK);
	while (line_cursor_line(&cursor, true, &line)
	    && take_line(part, line.bytes, line.length, line.offset)) { }
	switch (line_cursor_close(&cursor)) {
	case READ_FAILED:
		part->read_failed = 1;
		part->read_errno = errno;
		break;
	case READ_SHORT:
		part->short_file = 1;
		part->ended_at = cursor.reader.at;
		break;
	case READ_DONE:
	case READ_STOPPED:
		break;
	}
	return NULL;
}

// Moves the blocks of from to the front of to.
static void
join_arena(index_arena *to, index_arena *from)
{
	while (from->texts != NULL) {
		text_block *next = from->texts->next;
		from->texts->next = to->texts;
		to->texts = from->texts;
		from->texts = next;
	}
	while (from->records != NULL) {
		record_block *next = from->records->next;
		from->records->next = to->records;
		to->records = from->records;
		from->records = next;
	}
}

// Ends the program for a stored index line that store_fill_record does not
// take: one without "|", or whose fields are not 13.
// Dies: 65 (EX_DATAERR) as store_fill_record.
[[noreturn]] static void
store_line_damaged(char *text)
{
	index_line_damaged(strchr_or_die(text, '|') + 1);
}

// Takes a read part's records into the table, in file order, and ends the
// program at its trouble, which is the first of the file when the parts
// before it had none.
// Dies: 71 (EX_OSERR) "realloc(): %zu"; 74 (EX_IOERR) "read(): %s"; 76
// (EX_PROTOCOL) as store_check_size; as store_fill_record for a damaged line.
static void
merge_part(store *store, index_part *part, size_t *room)
{
	index_file *file = store->index_load;
	port_table *ports = &store->ports;

	join_arena(&file->arena, &part->arena);
	if (ports->nrecords + part->nrecords > *room) {
		*room = ports->nrecords + part->nrecords;
		size_t bytes = *room * sizeof(port_record *);
		ports->records = static_cast<port_record **>(
		    realloc_or_die(ports->records, bytes));
	}
	if (part->nrecords > 0)
		memcpy(ports->records + ports->nrecords, part->records,
		    part->nrecords * sizeof(port_record *));
	ports->nrecords += part->nrecords;
	free(part->records);
	part->records = NULL;
	if (part->read_failed) {
		errno = part->read_errno;
		err(EX_IOERR, "read(): %s", file->window.path);
	}
	if (part->short_file)
		store_check_size(
		    file->window.path, file->window.size, part->ended_at);
	if (part->damaged != NULL)
		store_line_damaged(part->damaged);
}

void
store_load_ports_partial(
    store *store, index_line_filter keep, const void *context)
{
	const char *path = store->paths.store_index;
	index_file *file
	    = static_cast<index_file *>(alloc_or_die(sizeof(index_file)));

	memset(file, 0, sizeof(*file));
	file->window.fd = -1;
	store->index_load = file;
	file_window_open(&file->window, &store->index_fd, path, REREAD_BLOCK);
	int fd = file->window.fd;
	off_t size = file->window.size;

	// A large file is read in parts side by side, one for each thread.
	off_t wanted = size / static_cast<off_t>(index_part_bytes);
	int threads = worker_threads(index_threads);
	int nparts = wanted < 1 ? 1
	    : wanted < threads	? static_cast<int>(wanted)
				: threads;
	file_part cuts[MOST_THREADS];
	nparts = cut_file_parts(
	    fd, 0, size, (size + nparts - 1) / nparts, nparts, cuts);
	if (nparts == -1)
		err(EX_IOERR, "read(): %s", path);
	cuts[nparts - 1].end = size;
	index_part *parts = static_cast<index_part *>(
	    alloc_or_die(static_cast<size_t>(nparts) * sizeof(index_part)));
	for (int i = 0; i < nparts; i++) {
		memset(&parts[i], 0, sizeof(parts[i]));
		parts[i].fd = fd;
		parts[i].begin = cuts[i].begin;
		parts[i].end = cuts[i].end;
		parts[i].keep = keep;
		parts[i].context = context;
	}
	run_in_threads(read_part, parts, sizeof(index_part), nparts);
	size_t room = 0;
	store->ports.nrecords = 0;
	for (int i = 0; i < nparts; i++)
		merge_part(store, &parts[i], &room);
	free(parts);
	if (mergesort(store->ports.records, store->ports.nrecords,
		sizeof(port_record *), port_record_compare)
	    == -1)
		err(EX_OSERR, "mergesort()");
}

// An index_line_filter that takes every line.
static int
every_line(const char *, size_t, const void *)
{
	return 1;
}

void
store_load_ports(store *store)
{
	store_load_ports_partial(store, every_line, nullptr);
}

void
store_load_index_partial(
    store *store, index_line_filter keep, const void *context)
{
	store_paths_build(&store->paths);
	store_load_ports_partial(store, keep, context);
}

int
port_record_parsed(const port_record *record)
{
	return record->line != NULL;
}

void
store_parse_port(store *store, port_record *record)
{
	index_file *file = store->index_load;

	if (port_record_parsed(record))
		return;
	const char *bytes = file_window_read(
	    &file->window, record->line_at, record->line_length);
	char *copy = copy_text(
	    &file->arena, bytes, record->line_length, REREAD_TEXT_BLOCK);
	string_list files = record->files;
	uint32_t match = record->match;
	store_fill_record(record, copy);
	record->files = files;
	record->match = match;
}

// Orders records by where their lines lie in the file.
static int
by_line_at(const void *a, const void *b)
{
	off_t x = (*static_cast<port_record *const *>(a))->line_at;
	off_t y = (*static_cast<port_record *const *>(b))->line_at;
	return x < y ? -1 : x > y;
}

// Lines that follow each other in the file are read together, up to
// MOST_READ bytes but for one line; lines with others between them are not,
// so that no more is held than the lines wanted.
static constexpr off_t NEAR_LINE_BYTES = 1;
static constexpr off_t MOST_READ = 1024 * 1024;

// Returns the end of the run of records from wanted[i] (of n) whose lines
// are read together, and sets *begin and *end to the bytes it reads.
static size_t
read_run(
    port_record *const *wanted, size_t n, size_t i, off_t *begin, off_t *end)
{
	size_t j;

	*begin = wanted[i]->line_at;
	*end = *begin + static_cast<off_t>(wanted[i]->line_length);
	for (j = i + 1; j < n; j++) {
		off_t at = wanted[j]->line_at;
		off_t to = at + static_cast<off_t>(wanted[j]->line_length);
		// A line that begins before the last one's end is read by
		// itself: each copy is cut into fields in place.
		if (at <= *end || at - *end > NEAR_LINE_BYTES
		    || to - *begin > MOST_READ)
			break;
		*end = to;
	}
	return j;
}

void
store_parse_matched(store *store, uint32_t match)
{
	index_file *file = store->index_load;
	port_table *ports = &store->ports;

	if (file == NULL || ports->nrecords == 0)
		return;
	port_record **wanted = static_cast<port_record **>(
	    alloc_or_die(ports->nrecords * sizeof(port_record *)));
	size_t n = 0;
	bool ordered = true;
	for (size_t i = 0; i < ports->nrecords; i++) {
		port_record *record = ports->records[i];
		if (record->match != match || port_record_parsed(record))
			continue;
		ordered = ordered
		    && (n == 0 || wanted[n - 1]->line_at <= record->line_at);
		wanted[n++] = record;
	}
	if (!ordered)
		qsort(wanted, n, sizeof(*wanted), by_line_at);
	// The bytes of every read in one block, its pages made at once; the
	// reads asked for ahead, so that lines not cached are read side by
	// side.
	size_t total = 0;
	off_t begin, end;
	read_ahead ahead;
	read_ahead_open(&ahead, file->window.fd);
	for (size_t i = 0; i < n;) {
		i = read_run(wanted, n, i, &begin, &end);
		total += static_cast<size_t>(end - begin) + 1;
		read_ahead_add(&ahead, begin, end);
	}
	read_ahead_close(&ahead);
	char *bytes = nullptr;
	if (total > 0) {
		bytes
		    = reserve_text(&file->arena, total - 1, REREAD_TEXT_BLOCK);
		populate(bytes, total);
	}
	const file_window *w = &file->window;
	for (size_t i = 0, j; i < n; i = j) {
		j = read_run(wanted, n, i, &begin, &end);
		if (end > w->size)
			store_check_size(w->path, w->size, end);
		size_t length = static_cast<size_t>(end - begin);
		ssize_t got = read_at(w->fd, bytes, length, begin);
		if (got == -1)
			err(EX_IOERR, "read(): %s", w->path);
		if (static_cast<size_t>(got) < length)
			store_check_size(w->path, w->size, begin + got);
		bytes[length] = '\0';
		for (size_t k = i; k < j; k++) {
			port_record *record = wanted[k];
			char *text = bytes + (record->line_at - begin);
			text[record->line_length] = '\0';
			string_list files = record->files;
			store_fill_record(record, text);
			record->files = files;
			record->match = match;
		}
		bytes += length + 1;
	}
	free(wanted);
}

// Releases what the load keeps besides the records' file lists and the
// table's arrays: the records, the copies of lines, the file.
static void
free_index_file(store *store)
{
	index_file *file = store->index_load;

	if (file == NULL)
		return;
	file_window_close(&file->window);
	while (file->arena.texts != NULL) {
		text_block *next = file->arena.texts->next;
		free(file->arena.texts);
		file->arena.texts = next;
	}
	while (file->arena.records != NULL) {
		record_block *next = file->arena.records->next;
		free(file->arena.records);
		file->arena.records = next;
	}
	free(file);
	store->index_load = NULL;
}

void
store_free_ports(store *store)
{
	port_table *ports = &store->ports;

	// A search leaves the lists of matching files to go with their
	// records.
	for (size_t i = 0; i < ports->nrecords; i++) {
		if (ports->records[i]->files.strings != NULL)
			string_list_free(&ports->records[i]->files);
	}
	free_index_file(store);
	free(ports->records);
	free(ports->by_path);
	ports->records = NULL;
	ports->by_path = NULL;
	ports->nrecords = 0;
}

bool
store_load_ports_indexed(store *store)
{
	const search_index *index = store_search_index(store);

	if (index == nullptr || store->index_fd == -1)
		return false;
	search_record *lines;
	size_t n = search_index_records(index, &lines);
	if (n == 0)
		return false;
	index_file *file
	    = static_cast<index_file *>(alloc_or_die(sizeof(index_file)));
	memset(file, 0, sizeof(*file));
	file->window.fd = -1;
	store->index_load = file;
	file_window_open(&file->window, &store->index_fd,
	    store->paths.store_index, REREAD_BLOCK);
	// The name and path of a record not read yet: none.
	char *none = copy_text(&file->arena, "", 0, KEY_BLOCK);
	port_table *ports = &store->ports;
	ports->records = static_cast<port_record **>(
	    alloc_or_die(n * sizeof(port_record *)));
	// The records in one block of whole large pages, zero: a few faults
	// where a page of its own for each 24 records costs one each.
	size_t bytes = sizeof(record_block) + n * sizeof(port_record);
	record_block *block = static_cast<record_block *>(alloc_large_or_die(
	    (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE));
	memset(block, 0, bytes);
	block->next = file->arena.records;
	block->used = RECORDS_PER_BLOCK;
	file->arena.records = block;
	for (size_t i = 0; i < n; i++) {
		port_record *record = &block_records(block)[i];
		record->id = lines[i].id;
		record->name = none;
		record->path = none;
		record->line_at = static_cast<off_t>(lines[i].at);
		record->line_length = lines[i].length;
		ports->records[i] = record;
	}
	ports->nrecords = n;
	free(lines);
	return true;
}
