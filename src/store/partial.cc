#include <sys/stat.h>

#include <err.h>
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

// Copies of lines are made in blocks of this size (or of one longer line),
// records in blocks of this size too; both on large pages.
static constexpr size_t TEXT_BLOCK = 2 * LARGE_PAGE;
static constexpr size_t RECORD_BLOCK_SIZE = LARGE_PAGE;

// How much of the index file is read at once, and how much is read ahead
// when a record's line is read again: records are mostly asked for in file
// order.
static constexpr size_t READ_BLOCK = LARGE_PAGE;
static constexpr size_t REREAD_BLOCK = 256 * 1024;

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

struct index_file {
	int fd;
	off_t size; // when the file was opened
	const char *path;
	text_block *texts; // the newest first
	record_block *records;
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
copy_text(index_file *file, const char *bytes, size_t length)
{
	text_block *block = file->texts;

	if (block == NULL || block->room - block->used < length + 1) {
		size_t room = length + 1 > TEXT_BLOCK ? length + 1 : TEXT_BLOCK;
		block = static_cast<text_block *>(
		    alloc_large_or_die(sizeof(text_block) + room));
		block->next = file->texts;
		block->used = 0;
		block->room = room;
		file->texts = block;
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
new_record(index_file *file)
{
	record_block *block = file->records;

	if (block == NULL || block->used == RECORDS_PER_BLOCK) {
		block = static_cast<record_block *>(
		    alloc_large_or_die(RECORD_BLOCK_SIZE));
		block->next = file->records;
		block->used = 0;
		file->records = block;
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
read_id(index_file *file, const char *line, size_t length)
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
	char *text = copy_text(file, line, static_cast<size_t>(bar - line));
	return static_cast<uint32_t>(strtoul(text, NULL, 10));
}

// What the read through the index carries.
struct index_scan {
	struct store *store;
	index_file *file;
	index_line_filter keep;
	const void *context;
	size_t room; // slots of ports->records
};

// Takes one line of the index, length bytes at line (up to its newline or
// a NUL before it) that lie at offset in the file: an empty one is skipped;
// a damaged one, or one that keep takes, is copied and cut whole, which for
// a damaged one ends the program as the whole load would; any other gets
// its id and its place.
// Dies: as store_fill_record.
static void
take_line(index_scan *scan, const char *line, size_t length, off_t offset)
{
	port_table *ports = &scan->store->ports;

	if (length == 0)
		return;
	if (ports->nrecords == scan->room) {
		scan->room = scan->room > 0 ? scan->room * 2 : 4096;
		size_t bytes = scan->room * sizeof(port_record *);
		port_record **grown = static_cast<port_record **>(
		    realloc(ports->records, bytes));
		if (grown == NULL)
			err(EX_OSERR, "realloc(): %u", (unsigned)bytes);
		ports->records = grown;
	}
	port_record *record = new_record(scan->file);
	// A kept line is checked by the cut, a damaged one dies in it.
	if ((scan->keep != NULL && scan->keep(line, length, scan->context))
	    || count_bars(line, length) != INDEX_FIELDS)
		store_fill_record(record, copy_text(scan->file, line, length));
	else {
		record->id = read_id(scan->file, line, length);
		record->line_at = offset;
		record->line_length = length;
	}
	ports->records[ports->nrecords++] = record;
}

// Takes the complete lines of the length bytes at text, which lie at offset
// in the file, and returns how many bytes they took; with last, the rest is
// the file's last line and is taken too. A line is taken up to its first
// NUL.
static size_t
take_lines(
    index_scan *scan, const char *text, size_t length, off_t offset, bool last)
{
	const char *line = text, *end = text + length, *nl;
	const char *nul = static_cast<const char *>(memchr(text, '\0', length));

	if (nul == NULL)
		nul = end;
	while ((nl = static_cast<const char *>(
		    memchr(line, '\n', static_cast<size_t>(end - line))))
	    != NULL) {
		const char *cut = nul < nl ? nul : nl;
		take_line(scan, line, static_cast<size_t>(cut - line),
		    offset + (line - text));
		if (nul < nl) {
			nul = static_cast<const char *>(memchr(
			    nl + 1, '\0', static_cast<size_t>(end - nl - 1)));
			if (nul == NULL)
				nul = end;
		}
		line = nl + 1;
	}
	if (last) {
		take_line(scan, line, static_cast<size_t>(nul - line),
		    offset + (line - text));
		line = end;
	}
	return static_cast<size_t>(line - text);
}

// Ends the program when the file held fewer bytes than fstat gave.
// Dies: 76 (EX_PROTOCOL).
static void
check_size(const char *path, off_t size, off_t total)
{
	// clang-format off
	if (total != size)
		errx(EX_PROTOCOL, "while reading %s: fstat returned %u bytes for file size but we got %u from it",
		    path, static_cast<unsigned>(size), static_cast<unsigned>(total));
	// clang-format on
}

// Reads the index file through once, taking its lines.
// Dies: 74 (EX_IOERR) "read(): %s", 76 (EX_PROTOCOL) as load_file, and as
// take_line.
static void
scan_index(index_scan *scan)
{
	index_file *file = scan->file;
	size_t room = READ_BLOCK, held = 0;
	char *block = static_cast<char *>(alloc_large_or_die(room));
	off_t total = 0, held_at = 0;

	for (;;) {
		// A line longer than the block makes it grow.
		if (held == room) {
			room *= 2;
			char *grown = static_cast<char *>(realloc(block, room));
			if (grown == NULL)
				err(EX_OSERR, "realloc(): %u", (unsigned)room);
			block = grown;
		}
		size_t want = room - held;
		if (static_cast<off_t>(want) > file->size - total)
			want = static_cast<size_t>(file->size - total);
		ssize_t got = want > 0 ? read(file->fd, block + held, want) : 0;
		if (got == -1)
			err(EX_IOERR, "read(): %s", file->path);
		total += got;
		held += static_cast<size_t>(got);
		bool last = got == 0;
		if (last)
			check_size(file->path, file->size, total);
		size_t taken = take_lines(scan, block, held, held_at, last);
		memmove(block, block + taken, held - taken);
		held -= taken;
		held_at += static_cast<off_t>(taken);
		if (last)
			break;
	}
	free(block);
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
	if ((file->fd = open(path, O_RDONLY | O_CLOEXEC)) == -1)
		err(EX_NOINPUT, "open(): %s", path);
	if (fstat(file->fd, &st) == -1)
		err(EX_OSERR, "fstat(): %s", path);
	file->size = st.st_size;
	index_scan scan = {store, file, keep, context, 0};
	store->ports.nrecords = 0;
	scan_index(&scan);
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
			check_size(file->path, file->size,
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
	char *copy = copy_text(file, bytes, record->line_length);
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
	while (file->texts != NULL) {
		text_block *next = file->texts->next;
		free(file->texts);
		file->texts = next;
	}
	while (file->records != NULL) {
		record_block *next = file->records->next;
		free(file->records);
		file->records = next;
	}
	free(file->window);
	free(file);
	store->partial = NULL;
}
