#include <sys/stat.h>

#include <err.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "store/load.h"
#include "support/compat.h"
#include "support/diag.h"

void
load_file(const char *path, char **buffer)
{
	struct stat st;
	size_t size, total = 0;
	ssize_t got;
	int fd;

	if ((fd = open(path, O_RDONLY)) == -1)
		err(EX_NOINPUT, "open(): %s", path);
	if (fstat(fd, &st) == -1)
		err(EX_OSERR, "fstat(): %s", path);
	size = static_cast<size_t>(st.st_size);
	*buffer = static_cast<char *>(alloc_or_die(size + 1));
	while (total < size) {
		got = read(fd, *buffer + total, size - total);
		if (got == -1)
			err(EX_IOERR, "read(): %s", path);
		if (got == 0)
			break;
		total += static_cast<size_t>(got);
	}
	// clang-format off
	if (total != size)
		errx(EX_PROTOCOL, "while reading %s: fstat returned %u bytes for file size but we got %u from it",
		    path, static_cast<unsigned>(size), static_cast<unsigned>(total));
	// clang-format on
	(*buffer)[size] = '\0';
	close(fd);
}

// Returns the newline count of text plus one: a slot for every line, an
// unterminated last one included.
static size_t
count_slots(const char *text)
{
	size_t lines = 1;

	for (const char *p = text; (p = strchr(p, '\n')) != NULL; p++)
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

// Makes a record of one stored index line: the id, "|", the 13 fields.
static port_record *
parse_stored_port(char *text)
{
	port_record *record
	    = static_cast<port_record *>(alloc_or_die(sizeof(port_record)));
	char *bar;

	memset(record, 0, sizeof(*record));
	bar = strchr_or_die(text, '|');
	*bar = '\0';
	record->line = bar + 1;
	parse_index_line(record);
	record->id = static_cast<uint32_t>(strtoul(text, NULL, 10));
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
	char *cursor, *line;
	size_t slots;

	load_file(store->paths.store_index, &store->index_text);
	slots = count_slots(store->index_text);
	ports->records = static_cast<port_record **>(
	    alloc_or_die(slots * sizeof(port_record *)));
	ports->nrecords = 0;
	cursor = store->index_text;
	while ((line = strsep(&cursor, "\n")) != NULL) {
		if (*line == '\0')
			continue;
		ports->records[ports->nrecords++] = parse_stored_port(line);
	}
	sort_stable(ports->records, ports->nrecords, sizeof(port_record *),
	    port_record_compare);
	index_by_path(ports);
}

void
store_load_index(store *store)
{
	store_paths_build(&store->paths);
	store_load_ports(store);
}

// Cuts the plist text into entries, in file order.
// Dies: 65 (EX_DATAERR) on a line without "|".
static void
parse_plist(plist_table *plist, const char *path)
{
	char *cursor = plist->text, *line;
	unsigned lineno = 0;

	plist->nentries = 0;
	while ((line = strsep(&cursor, "\n")) != NULL) {
		lineno++;
		if (*line == '\0')
			continue;
		char *id_text = strsep(&line, "|");
		// clang-format off
		if (line == NULL)
			errx(EX_DATAERR, "corrupted datafile: %s: ``%c'' not found on line %u",
			    path, '|', lineno);
		// clang-format on
		plist_entry *entry = &plist->entries[plist->nentries++];
		entry->id = static_cast<uint32_t>(strtoull(id_text, NULL, 10));
		entry->file = line;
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
	plist_table *plist;

	store_load_ports(store);
	plist = static_cast<plist_table *>(alloc_or_die(sizeof(plist_table)));
	memset(plist, 0, sizeof(*plist));
	store->plist = plist;
	load_file(store->paths.store_plist, &plist->text);
	plist->entries = static_cast<plist_entry *>(
	    alloc_or_die(count_slots(plist->text) * sizeof(plist_entry)));
	parse_plist(plist, store->paths.store_plist);
	sort_stable(plist->entries, plist->nentries, sizeof(plist_entry),
	    plist_entry_compare);
}

port_table *
store_ports(store *store)
{
	return &store->ports;
}

int
store_find_port(store *store, const char *path, port_record **found)
{
	const port_table *ports = &store->ports;
	size_t low = 0, high = ports->nrecords;

	// Lower bound: the first record whose path is not below path, which
	// for equal paths is the first in table order.
	while (low < high) {
		size_t middle = low + (high - low) / 2;
		if (strcmp(ports->by_path[middle]->path, path) < 0)
			low = middle + 1;
		else
			high = middle;
	}
	if (low == ports->nrecords
	    || strcmp(ports->by_path[low]->path, path) != 0)
		return -1;
	*found = ports->by_path[low];
	return 0;
}

void
store_collect_files(store *store, port_record *record)
{
	const plist_table *plist = store->plist;

	if (plist == NULL)
		return;
	size_t low = 0, high = plist->nentries;
	// Lower bound on the id, so the port's run is walked from its start
	// and the files come in their stored order.
	while (low < high) {
		size_t middle = low + (high - low) / 2;
		if (plist_entry_compare(&plist->entries[middle], &record->id)
		    < 0)
			low = middle + 1;
		else
			high = middle;
	}
	for (; low < plist->nentries && plist->entries[low].id == record->id;
	     low++) {
		const char *file = plist->entries[low].file;
		string_list_add(&record->files, file, strlen(file) + 1);
	}
}

void
store_free_tables(store *store)
{
	if (store->plist != NULL) {
		free(store->plist->entries);
		free(store->plist->text);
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
		free(ports->records[i]);
	}
	free(ports->records);
	free(ports->by_path);
	free(store->index_text);
	ports->records = NULL;
	ports->by_path = NULL;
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
