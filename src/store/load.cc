#include <err.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "store/file_window.h"
#include "store/load.h"
#include "support/compat.h"
#include "support/diag.h"
#include "support/line_id.h"
#include "support/lines.h"

// Sorts an array with the platform's stable merge sort.
// Dies: 71 (EX_OSERR) "mergesort()".
static void
sort_stable(void *base, size_t nmemb, size_t size,
    int (*compare)(const void *, const void *))
{
	if (mergesort(base, nmemb, size, compare) == -1)
		err(EX_OSERR, "mergesort()");
}

// Orders two plist runs by unsigned id.
static int
plist_run_compare(const void *a, const void *b)
{
	uint32_t left = static_cast<const plist_run *>(a)->id;
	uint32_t right = static_cast<const plist_run *>(b)->id;

	return left < right ? -1 : left > right ? 1 : 0;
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
	if (ports->nrecords > 0)
		memcpy(ports->by_path, ports->records,
		    ports->nrecords * sizeof(port_record *));
	sort_stable(ports->by_path, ports->nrecords, sizeof(port_record *),
	    port_path_compare);
}

// Returns the next slot of the plist's runs, growing the array by doubling.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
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
// port's.
// Dies: 65 (EX_DATAERR) on a line without "|".
static void
scan_line(
    plist_scan *scan, const char *line, size_t length, off_t offset, bool cut)
{
	plist_table *plist = scan->plist;
	const char *eol = line + length;

	scan->lineno++;
	if (eol == line) {
		scan->open_run = false;
		return;
	}
	const char *bar = static_cast<const char *>(memchr(line, '|', length));
	// clang-format off
	if (bar == NULL)
		errx(EX_DATAERR, "corrupted datafile: %s: ``%c'' not found on line %u",
		    scan->path, '|', scan->lineno);
	// clang-format on
	bool exact;
	uint32_t id = read_line_id(line, bar, &exact);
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
}

// How much of the plist file is read at once.
static constexpr size_t PLIST_BLOCK = 1024 * 1024;

// Reads the plist file through once and cuts it into runs of lines with one
// id, in file order.
// Dies: 74 (EX_IOERR) "read(): %s"; 76 (EX_PROTOCOL) as store_check_size; 65
// (EX_DATAERR) on a line without "|".
static void
scan_plist(plist_table *plist, const char *path)
{
	plist_scan scan = {plist, path, 0, false, 0};
	byte_source whole = {nullptr, plist->file.fd, 0, plist->file.size, nullptr};
	line_cursor cursor;
	cursor_line line;

	line_cursor_open(&cursor, &whole, PLIST_BLOCK);
	while (line_cursor_line(&cursor, true, &line))
		scan_line(
		    &scan, line.bytes, line.length, line.offset, line.cut);
	switch (line_cursor_close(&cursor)) {
	case READ_FAILED:
		err(EX_IOERR, "read(): %s", path);
	case READ_SHORT:
		store_check_size(path, plist->file.size, cursor.reader.at);
		break;
	case READ_DONE:
	case READ_STOPPED:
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

	store_load_ports_partial(store, nullptr, nullptr);
	plist = static_cast<plist_table *>(alloc_or_die(sizeof(plist_table)));
	memset(plist, 0, sizeof(*plist));
	plist->file.fd = -1;
	store->plist = plist;
	file_window_open(&plist->file, &store->plist_fd, path, PLIST_BLOCK);
	scan_plist(plist, path);
	store->plist_mirror = 0;
	sort_stable(
	    plist->runs, plist->nruns, sizeof(plist_run), plist_run_compare);
}

const char *
store_run_bytes(store *store, const plist_run *run)
{
	return file_window_read(&store->plist->file, run->begin,
	    static_cast<size_t>(run->end - run->begin));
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

// Returns the place in by_path of the first record whose path is not below
// path, which for equal paths is the first in table order.
static size_t
first_at_or_above(store *store, const char *path)
{
	port_table *ports = &store->ports;
	size_t low = 0, high = ports->nrecords;

	// Only an update looks records up by path; a search never pays for
	// the table.
	if (ports->by_path == NULL)
		index_by_path(ports);
	while (low < high) {
		size_t middle = low + (high - low) / 2;
		if (path_below(ports, middle, path))
			low = middle + 1;
		else
			high = middle;
	}
	return low;
}

int
store_find_port(store *store, const char *path, port_record **found)
{
	const port_table *ports = &store->ports;
	size_t at = first_at_or_above(store, path);

	if (at == ports->nrecords
	    || strcmp(ports->by_path[at]->path, path) != 0)
		return -1;
	*found = ports->by_path[at];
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
		file_window_close(&store->plist->file);
		free(store->plist->runs);
		free(store->plist);
		store->plist = NULL;
	}
	store_free_ports(store);
}

// Orders two pointers to records by id for bsearch: key is the id.
static int
id_key_compare(const void *key, const void *element)
{
	uint32_t id = *static_cast<const uint32_t *>(key);
	uint32_t other = (*static_cast<port_record *const *>(element))->id;

	return id < other ? -1 : id > other ? 1 : 0;
}

port_record *
store_find_id(const port_table *ports, uint32_t id)
{
	if (ports->nrecords == 0)
		return NULL;
	void *found = bsearch(&id, ports->records, ports->nrecords,
	    sizeof(ports->records[0]), id_key_compare);
	return found != NULL ? *static_cast<port_record **>(found) : NULL;
}
