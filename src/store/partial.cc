#include <sys/stat.h>

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/load.h"
#include "store/partial.h"
#include "support/compat.h"
#include "support/diag.h"
#include "support/placed_lines.h"
#include "support/threads.h"

// Copies of lines are made in blocks of this size (or of one longer line),
// on large pages; records in blocks of this size.
static constexpr size_t TEXT_BLOCK = 2 * LARGE_PAGE;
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
	int fd;
	off_t size; // when the file was opened
	const char *path;
	index_arena arena;
	char *window; // bytes of the file from window_at, window_len of them
	off_t window_at;
	size_t window_len;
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

// Returns a copy of the length bytes at bytes, ended by a NUL.
// Dies: 71 (EX_OSERR) "malloc(): %u".
static char *
copy_text(index_arena *arena, const char *bytes, size_t length)
{
	text_block *block = arena->texts;

	if (block == NULL || block->room - block->used < length + 1) {
		size_t room = length + 1 > TEXT_BLOCK ? length + 1 : TEXT_BLOCK;
		block = static_cast<text_block *>(
		    alloc_large_or_die(sizeof(text_block) + room));
		block->next = arena->texts;
		block->used = 0;
		block->room = room;
		arena->texts = block;
	}
	char *copy = text_bytes(block) + block->used;
	memcpy(copy, bytes, length);
	copy[length] = '\0';
	block->used += length + 1;
	return copy;
}

// Returns a new record, every member zero.
// Dies: 71 (EX_OSERR) "malloc(): %u".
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

// Returns the id of a line that holds a "|", read as store_fill_record reads
// it: strtoul of the text before the first "|".
static uint32_t
read_id(index_arena *arena, const char *line, size_t length)
{
	const char *p = line;
	uint32_t id = 0;

	// Nine digits and the "|" are read directly; anything else the way
	// strtoul reads it.
	while (*p >= '0' && *p <= '9' && p - line < 9)
		id = id * 10 + static_cast<uint32_t>(*p++ - '0');
	if (*p == '|' && p > line)
		return id;
	const char *bar = static_cast<const char *>(memchr(line, '|', length));
	char *text = copy_text(arena, line, static_cast<size_t>(bar - line));
	return static_cast<uint32_t>(strtoul(text, NULL, 10));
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
// Dies: 71 (EX_OSERR) "malloc(): %u", "realloc(): %u".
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
		record->id = read_id(&part->arena, line, length);
		record->line_at = offset;
		record->line_length = length;
	}
	part->records[part->nrecords++] = record;
	return 1;
}

// take_line as a placed_line_handler; context is the index_part.
static int
take_placed_line(
    const char *line, size_t length, off_t offset, bool, void *context)
{
	return take_line(
	    static_cast<index_part *>(context), line, length, offset);
}

// Reads one part of the index file through, taking its lines; a thread's
// start routine.
// Dies: 71 (EX_OSERR) "malloc(): %u", "realloc(): %u"; as take_line.
static void *
read_part(void *context)
{
	index_part *part = static_cast<index_part *>(context);

	switch (read_placed_lines(part->fd, part->begin, part->end, READ_BLOCK,
	    take_placed_line, part, &part->ended_at)) {
	case PLACED_FAILED:
		part->read_failed = 1;
		part->read_errno = errno;
		break;
	case PLACED_SHORT:
		part->short_file = 1;
		break;
	case PLACED_DONE:
	case PLACED_STOPPED:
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

// Takes a read part's records into the table, in file order, and ends the
// program at its trouble, which is the first of the file when the parts
// before it had none.
// Dies: 71 (EX_OSERR) "realloc(): %u"; 74 (EX_IOERR) "read(): %s"; 76
// (EX_PROTOCOL) as load_file; as store_fill_record for a damaged line.
static void
merge_part(store *store, index_part *part, size_t *room)
{
	index_file *file = store->partial;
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
		err(EX_IOERR, "read(): %s", file->path);
	}
	if (part->short_file)
		store_check_size(file->path, file->size, part->ended_at);
	if (part->damaged != NULL) {
		// The cut of the whole load ends the program at the line.
		store_fill_record(new_record(&file->arena), part->damaged);
		errx(EX_SOFTWARE, "a damaged index line was taken");
	}
}

void
store_load_ports_partial(
    store *store, index_line_filter keep, const void *context)
{
	const char *path = store->paths.store_index;
	index_file *file
	    = static_cast<index_file *>(alloc_or_die(sizeof(index_file)));
	struct stat st;

	memset(file, 0, sizeof(*file));
	file->fd = -1;
	file->path = path;
	store->partial = file;
	if (store->index_fd != -1)
		file->fd = store_take_fd(&store->index_fd);
	else if ((file->fd = open(path, O_RDONLY | O_CLOEXEC)) == -1)
		err(EX_NOINPUT, "open(): %s", path);
	if (fstat(file->fd, &st) == -1)
		err(EX_OSERR, "fstat(): %s", path);
	file->size = st.st_size;

	// A large file is read in parts side by side, one for each thread.
	off_t wanted = file->size / static_cast<off_t>(index_part_bytes);
	int threads = worker_threads(index_threads);
	int nparts = wanted < 1 ? 1
	    : wanted < threads	? static_cast<int>(wanted)
				: threads;
	index_part *parts = static_cast<index_part *>(
	    alloc_or_die(static_cast<size_t>(nparts) * sizeof(index_part)));
	off_t step = (file->size + nparts - 1) / nparts, begin = 0;
	for (int i = 0; i < nparts; i++) {
		off_t end = begin + step;
		if (end >= file->size || i == nparts - 1)
			end = file->size;
		else if ((end = next_line_start(file->fd, end, file->size))
		    == -1)
			err(EX_IOERR, "read(): %s", path);
		memset(&parts[i], 0, sizeof(parts[i]));
		parts[i].fd = file->fd;
		parts[i].begin = begin;
		parts[i].end = end;
		parts[i].keep = keep;
		parts[i].context = context;
		begin = end;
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
	return record->name != NULL;
}

// Returns the length bytes of the file at offset, read into the window
// with what follows them.
// Dies: 74 (EX_IOERR) "read(): %s"; 76 (EX_PROTOCOL) when the file has
// become shorter.
static const char *
file_bytes(index_file *file, off_t offset, size_t length)
{
	if (offset >= file->window_at
	    && offset + static_cast<off_t>(length)
		<= file->window_at + static_cast<off_t>(file->window_len))
		return file->window + (offset - file->window_at);
	size_t want = length > REREAD_BLOCK ? length : REREAD_BLOCK;
	if (static_cast<off_t>(want) > file->size - offset)
		want = static_cast<size_t>(file->size - offset);
	free(file->window);
	file->window = static_cast<char *>(alloc_or_die(want > 0 ? want : 1));
	file->window_len = 0;
	size_t filled = 0;
	while (filled < want) {
		ssize_t got = pread(file->fd, file->window + filled,
		    want - filled, offset + static_cast<off_t>(filled));
		if (got == -1)
			err(EX_IOERR, "read(): %s", file->path);
		if (got == 0)
			store_check_size(file->path, file->size,
			    offset + static_cast<off_t>(filled));
		filled += static_cast<size_t>(got);
	}
	file->window_at = offset;
	file->window_len = want;
	return file->window;
}

void
store_parse_port(store *store, port_record *record)
{
	index_file *file = store->partial;

	if (port_record_parsed(record))
		return;
	const char *bytes
	    = file_bytes(file, record->line_at, record->line_length);
	char *copy = copy_text(&file->arena, bytes, record->line_length);
	string_list files = record->files;
	uint32_t match = record->match;
	store_fill_record(record, copy);
	record->files = files;
	record->match = match;
}

void
store_free_partial(store *store)
{
	index_file *file = store->partial;

	if (file == NULL)
		return;
	if (file->fd >= 0)
		close(file->fd);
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
	free(file->window);
	free(file);
	store->partial = NULL;
}
