#include <sys/stat.h>

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "store/load.h"
#include "store/partial.h"
#include "support/compat.h"
#include "support/diag.h"
#include "support/placed_lines.h"

size_t
load_file(const char *path, char **buffer)
{
	int fd;

	if ((fd = open(path, O_RDONLY | O_CLOEXEC)) == -1)
		err(EX_NOINPUT, "open(): %s", path);
	return load_fd(fd, path, buffer);
}

size_t
load_fd(int fd, const char *path, char **buffer)
{
	struct stat st;
	size_t size, total = 0;
	ssize_t got;

	if (fstat(fd, &st) == -1)
		err(EX_OSERR, "fstat(): %s", path);
	size = static_cast<size_t>(st.st_size);
	*buffer = static_cast<char *>(alloc_large_or_die(size + 1));
	while (total < size) {
		got = read(fd, *buffer + total, size - total);
		if (got == -1)
			err(EX_IOERR, "read(): %s", path);
		if (got == 0)
			break;
		total += static_cast<size_t>(got);
	}
	store_check_size(
	    path, static_cast<off_t>(size), static_cast<off_t>(total));
	(*buffer)[size] = '\0';
	close(fd);
	return size;
}

int
store_take_fd(int *fd)
{
	int taken = *fd;

	*fd = -1;
	return taken;
}

// Returns the newline count of the length bytes at text plus one: a slot
// for every line, an unterminated last one included.
static size_t
count_slots(const char *text, size_t length)
{
	const char *end = text + length;
	size_t lines = 1;

	for (const char *p = text; (p = static_cast<const char *>(memchr(
					p, '\n', static_cast<size_t>(end - p))))
	     != NULL;
	     p++)
		lines++;
	return lines;
}

// Sorts an array with the platform's stable merge sort.
// Dies: 71 (EX_OSERR) "mergesort()".
static void
sort_stable(void *base, size_t nmemb, size_t size,
    int (*compare)(const void *, const void *))
{
	if (mergesort(base, nmemb, size, compare) == -1)
		err(EX_OSERR, "mergesort()");
}

void
store_fill_record(port_record *record, char *text)
{
	char *bar;

	memset(record, 0, sizeof(*record));
	bar = strchr_or_die(text, '|');
	*bar = '\0';
	record->line = bar + 1;
	parse_index_line(record);
	record->id = static_cast<uint32_t>(strtoul(text, NULL, 10));
}

// Makes a record of one stored index line: the id, "|", the 13 fields.
static port_record *
parse_stored_port(char *text)
{
	port_record *record
	    = static_cast<port_record *>(alloc_or_die(sizeof(port_record)));

	store_fill_record(record, text);
	return record;
}

// Orders two pointers to records by path; the stable sort keeps the id order
// of records with equal paths.
static int
port_path_compare(const void *a, const void *b)
{
	const port_record *left = *static_cast<port_record *const *>(a);
	const port_record *right = *static_cast<port_record *const *>(b);

	return strcmp(left->path, right->path);
}

// Builds ports->by_path from the id-ordered records.
static void
index_by_path(port_table *ports)
{
	size_t slots = ports->nrecords > 0 ? ports->nrecords : 1;

	ports->by_path = static_cast<port_record **>(
	    alloc_or_die(slots * sizeof(port_record *)));
	memcpy(ports->by_path, ports->records,
	    ports->nrecords * sizeof(port_record *));
	sort_stable(ports->by_path, ports->nrecords, sizeof(port_record *),
	    port_path_compare);
}

void
store_load_ports(store *store)
{
	port_table *ports = &store->ports;
	char *text, *end, *eol;
	size_t size;

	size = store->index_fd != -1
	    ? load_fd(store_take_fd(&store->index_fd), store->paths.store_index,
		&store->index_text)
	    : load_file(store->paths.store_index, &store->index_text);
	text = store->index_text;
	end = text + size;
	ports->records = static_cast<port_record **>(
	    alloc_or_die(count_slots(text, size) * sizeof(port_record *)));
	ports->nrecords = 0;
	// Lines end at every newline of the whole file. A line that holds a
	// NUL is seen cut at its first one, as the line reader cuts it: the
	// parse stops there, and the next line still begins after the
	// newline.
	for (char *line = text; line < end; line = eol + 1) {
		eol = static_cast<char *>(
		    memchr(line, '\n', static_cast<size_t>(end - line)));
		if (eol == NULL)
			eol = end;
		*eol = '\0';
		if (*line == '\0')
			continue;
		ports->records[ports->nrecords++] = parse_stored_port(line);
	}
	sort_stable(ports->records, ports->nrecords, sizeof(port_record *),
	    port_record_compare);
}

void
store_load_index(store *store)
{
	store_paths_build(&store->paths);
	store_load_ports(store);
}

// Returns the next slot of the plist's runs, growing the array by doubling.
// Dies: 71 (EX_OSERR) "realloc(): %u".
static plist_run *
new_run(plist_table *plist, size_t *room)
{
	if (plist->nruns == *room) {
		size_t grown_room = *room > 0 ? *room * 2 : 1024;
		size_t bytes = grown_room * sizeof(plist_run);
		plist->runs = static_cast<plist_run *>(
		    realloc_or_die(plist->runs, bytes));
		*room = grown_room;
	}
	return &plist->runs[plist->nruns++];
}

// Reads the id of the plist line that begins at line and ends before eol,
// the way strtoull reads the text before the line's first "|", and finds
// that "|". Sets *exact to whether the id is written in its own decimal
// form; such an id is read here directly, any other text by strtoull.
// Returns the "|", or eol when the line has none.
static const char *
read_plist_id(const char *line, const char *eol, uint32_t *id, uint32_t *exact)
{
	const char *p = line;
	uint64_t value = 0;

	while (p < eol && *p >= '0' && *p <= '9' && p - line < 10)
		value = value * 10 + static_cast<uint64_t>(*p++ - '0');
	if (p < eol && *p == '|' && p > line && (*line != '0' || p == line + 1)
	    && value <= UINT32_MAX) {
		*id = static_cast<uint32_t>(value);
		*exact = 1;
		return p;
	}
	while (p < eol && *p != '|')
		p++;
	// The "|" ends the number at the latest: it is neither blank, sign
	// nor digit.
	if (p < eol)
		*id = static_cast<uint32_t>(strtoull(line, NULL, 10));
	*exact = 0;
	return p;
}

// What the read through the plist file carries from one block to the next.
struct plist_scan {
	plist_table *plist;
	const char *path;
	size_t room;	 // slots of plist->runs
	bool open_run;	 // whether the next line may extend the last run
	unsigned lineno; // lines seen, empty ones included
};

// Takes one line of the plist, length bytes at line, which lies at offset
// in the file: an empty line ends the current run, any other joins it when
// it has the same id and starts a new run otherwise. A line cut short at a
// NUL (cut) ends its run there: the bytes up to its newline are not the
// port's. A placed_line_handler; context is the plist_scan.
// Dies: 65 (EX_DATAERR) on a line without "|".
static int
scan_line(
    const char *line, size_t length, off_t offset, bool cut, void *context)
{
	plist_scan *scan = static_cast<plist_scan *>(context);
	plist_table *plist = scan->plist;
	const char *eol = line + length;
	uint32_t id = 0, exact;

	scan->lineno++;
	if (eol == line) {
		scan->open_run = false;
		return 1;
	}
	// clang-format off
	if (read_plist_id(line, eol, &id, &exact) == eol)
		errx(EX_DATAERR, "corrupted datafile: %s: ``%c'' not found on line %u",
		    scan->path, '|', scan->lineno);
	// clang-format on
	plist->nentries++;
	off_t end = offset + (eol - line);
	plist_run *last
	    = plist->nruns > 0 ? &plist->runs[plist->nruns - 1] : NULL;
	if (scan->open_run && last->id == id) {
		last->end = end;
		last->exact &= exact;
	} else {
		*new_run(plist, &scan->room) = {id, exact, offset, end};
	}
	scan->open_run = !cut;
	return 1;
}

void
store_check_size(const char *path, off_t size, off_t total)
{
	// clang-format off
	if (total != size)
		errx(EX_PROTOCOL, "while reading %s: fstat returned %u bytes for file size but we got %u from it",
		    path, static_cast<unsigned>(size), static_cast<unsigned>(total));
	// clang-format on
}

// How much of the plist file is read at once.
static constexpr size_t PLIST_BLOCK = 1024 * 1024;

// Reads the plist file through once and cuts it into runs of lines with one
// id, in file order.
// Dies: 74 (EX_IOERR) "read(): %s"; 76 (EX_PROTOCOL) as load_file; 65
// (EX_DATAERR) on a line without "|".
static void
scan_plist(plist_table *plist, const char *path)
{
	plist_scan scan = {plist, path, 0, false, 0};
	off_t got_to;

	switch (read_placed_lines(plist->fd, 0, plist->size, PLIST_BLOCK,
	    scan_line, &scan, &got_to)) {
	case PLACED_FAILED:
		err(EX_IOERR, "read(): %s", path);
	case PLACED_SHORT:
		store_check_size(path, plist->size, got_to);
		break;
	case PLACED_DONE:
	case PLACED_STOPPED:
		break;
	}
}

void
store_load_tables(store *store)
{
	store_paths_build(&store->paths);
	store_load_tables_at(store);
}

void
store_load_tables_at(store *store)
{
	const char *path = store->paths.store_plist;
	plist_table *plist;
	struct stat st;

	store_load_ports(store);
	plist = static_cast<plist_table *>(alloc_or_die(sizeof(plist_table)));
	memset(plist, 0, sizeof(*plist));
	store->plist = plist;
	if (store->plist_fd != -1)
		plist->fd = store_take_fd(&store->plist_fd);
	else if ((plist->fd = open(path, O_RDONLY | O_CLOEXEC)) == -1)
		err(EX_NOINPUT, "open(): %s", path);
	if (fstat(plist->fd, &st) == -1)
		err(EX_OSERR, "fstat(): %s", path);
	plist->size = st.st_size;
	scan_plist(plist, path);
	sort_stable(
	    plist->runs, plist->nruns, sizeof(plist_run), plist_entry_compare);
}

const char *
store_run_bytes(store *store, const plist_run *run)
{
	plist_table *plist = store->plist;
	const char *path = store->paths.store_plist;
	size_t length = static_cast<size_t>(run->end - run->begin);

	if (run->begin >= plist->window_begin
	    && run->end
		<= plist->window_begin + static_cast<off_t>(plist->window_len))
		return plist->window + (run->begin - plist->window_begin);
	// Ports are mostly taken in the order they are stored: read ahead.
	size_t want = length > PLIST_BLOCK ? length : PLIST_BLOCK;
	if (static_cast<off_t>(want) > plist->size - run->begin)
		want = static_cast<size_t>(plist->size - run->begin);
	if (want + 1 > plist->window_room) {
		free(plist->window);
		plist->window_room = want + 1;
		plist->window
		    = static_cast<char *>(alloc_or_die(plist->window_room));
	}
	size_t filled = 0;
	while (filled < want) {
		ssize_t got = pread(plist->fd, plist->window + filled,
		    want - filled, run->begin + static_cast<off_t>(filled));
		if (got == -1)
			err(EX_IOERR, "read(): %s", path);
		if (got == 0)
			store_check_size(path, plist->size,
			    run->begin + static_cast<off_t>(filled));
		filled += static_cast<size_t>(got);
	}
	plist->window[want] = '\0';
	plist->window_begin = run->begin;
	plist->window_len = want;
	return plist->window;
}

port_table *
store_ports(store *store)
{
	return &store->ports;
}

// Returns whether the path of by_path[i] sorts below path.
static bool
path_below(const port_table *ports, size_t i, const char *path)
{
	return strcmp(ports->by_path[i]->path, path) < 0;
}

int
store_find_port(store *store, const char *path, port_record **found)
{
	port_table *ports = &store->ports;
	size_t n = ports->nrecords, hint = ports->path_hint;
	size_t low = 0, high = n, step = 1;

	// Only an update looks records up by path; a search never pays for
	// the table.
	if (ports->by_path == NULL)
		index_by_path(ports);

	// Lower bound: the first record whose path is not below path, which
	// for equal paths is the first in table order. An update looks paths
	// up in nearly sorted order, so the range is first narrowed by steps
	// of growing size from where the last lookup ended.
	if (hint < n && path_below(ports, hint, path)) {
		low = hint + 1;
		while (low + step <= n
		    && path_below(ports, low + step - 1, path)) {
			low += step;
			step *= 2;
		}
		if (low + step <= n)
			high = low + step - 1;
	} else if (hint < n) {
		high = hint;
		while (high >= step && !path_below(ports, high - step, path)) {
			high -= step;
			step *= 2;
		}
		if (high >= step)
			low = high - step + 1;
	}
	while (low < high) {
		size_t middle = low + (high - low) / 2;
		if (path_below(ports, middle, path))
			low = middle + 1;
		else
			high = middle;
	}
	ports->path_hint = low;
	if (low == n || strcmp(ports->by_path[low]->path, path) != 0)
		return -1;
	*found = ports->by_path[low];
	return 0;
}

size_t
store_find_runs(store *store, uint32_t id, const plist_run **first)
{
	const plist_table *plist = store->plist;

	if (plist == NULL)
		return 0;
	size_t low = 0, high = plist->nruns;
	// Lower bound on the id: the port's first run in file order.
	while (low < high) {
		size_t middle = low + (high - low) / 2;
		if (plist->runs[middle].id < id)
			low = middle + 1;
		else
			high = middle;
	}
	size_t count = 0;
	while (low + count < plist->nruns && plist->runs[low + count].id == id)
		count++;
	*first = &plist->runs[low];
	return count;
}

void
store_collect_files(store *store, port_record *record)
{
	const plist_run *runs;
	size_t nruns = store_find_runs(store, record->id, &runs);

	for (size_t i = 0; i < nruns; i++) {
		const char *line = store_run_bytes(store, &runs[i]);
		const char *end = line + (runs[i].end - runs[i].begin);
		for (;;) {
			const char *file = static_cast<const char *>(
			    memchr(line, '|', static_cast<size_t>(end - line)));
			file++;
			const char *eol = static_cast<const char *>(memchr(
			    file, '\n', static_cast<size_t>(end - file)));
			if (eol == NULL)
				eol = end;
			size_t size = static_cast<size_t>(eol - file) + 1;
			// The copy takes the byte behind the name, a newline
			// or the window's NUL, and makes it the name's NUL.
			string_list_add(&record->files, file, size);
			record->files
			    .strings[record->files.nstrings - 1][size - 1]
			    = '\0';
			if (eol == end)
				break;
			line = eol + 1;
		}
	}
}

void
store_free_tables(store *store)
{
	if (store->plist != NULL) {
		close(store->plist->fd);
		free(store->plist->runs);
		free(store->plist->window);
		free(store->plist);
		store->plist = NULL;
	}
	store_free_ports(store);
}

void
store_free_ports(store *store)
{
	port_table *ports = &store->ports;

	for (size_t i = 0; i < ports->nrecords; i++) {
		// A search leaves the lists of matching files to go with
		// their records.
		if (ports->records[i]->files.strings != NULL)
			string_list_free(&ports->records[i]->files);
		// A partial load made its records in blocks.
		if (store->partial == NULL)
			free(ports->records[i]);
	}
	store_free_partial(store);
	free(ports->records);
	free(ports->by_path);
	free(store->index_text);
	ports->records = NULL;
	ports->by_path = NULL;
	ports->path_hint = 0;
	ports->nrecords = 0;
	store->index_text = NULL;
}

// Returns -1, 0 or 1 as the unsigned id a is below, equal to or above b.
static int
compare_ids(uint32_t a, uint32_t b)
{
	return a < b ? -1 : a > b ? 1 : 0;
}

int
port_record_compare(const void *a, const void *b)
{
	const uint32_t *left = *static_cast<uint32_t *const *>(a);
	const uint32_t *right = *static_cast<uint32_t *const *>(b);

	return compare_ids(*left, *right);
}

int
plist_entry_compare(const void *a, const void *b)
{
	return compare_ids(*static_cast<const uint32_t *>(a),
	    *static_cast<const uint32_t *>(b));
}
