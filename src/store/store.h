// Where the store lies, the record that carries its paths, the streams of an
// update being written and the loaded tables, and how a complete new store
// replaces the live one.
//
// The live store is <base>/<release digits>-<machine>/{index,plist,flavors,
// source} (flavors and source may be missing); an update writes <dir>.new
// and swaps it in through <dir>.old (format.h, docs/store-format.md).
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "store/file_window.h"
#include "store/flavor_file.h"
#include "store/port_record.h"

inline constexpr size_t STORE_PATH_SIZE = 1024;

struct store_paths {
	char base_dir[STORE_PATH_SIZE]; // the directory holding every store
	char store_dir[STORE_PATH_SIZE];
	char new_dir[STORE_PATH_SIZE];
	char old_dir[STORE_PATH_SIZE];
	char store_index[STORE_PATH_SIZE];
	char store_plist[STORE_PATH_SIZE];
	char new_index[STORE_PATH_SIZE];
	char new_plist[STORE_PATH_SIZE];
	char old_index[STORE_PATH_SIZE];
	char old_plist[STORE_PATH_SIZE];
	char store_flavors[STORE_PATH_SIZE];
	char new_flavors[STORE_PATH_SIZE];
	char old_flavors[STORE_PATH_SIZE];
	char store_source[STORE_PATH_SIZE];
	char new_source[STORE_PATH_SIZE];
	char old_source[STORE_PATH_SIZE];
	char store_search[STORE_PATH_SIZE];
	char new_search[STORE_PATH_SIZE];
	char old_search[STORE_PATH_SIZE];
};

// The loaded index: records in ascending id order (stable for equal ids).
struct port_table {
	port_record **records;
	size_t nrecords;
	port_record **by_path; // the same records ordered by path, then id
};

// Consecutive lines of the plist file with one port id: the bytes from
// offset begin to end are those lines, "id|file" each, joined by their
// newlines (the last newline not included). exact is 1 when every line's id
// is written as the id's own decimal form, so the bytes can be copied as
// they are.
struct plist_run {
	uint32_t id;
	uint32_t exact;
	off_t begin;
	off_t end;
};

// The loaded plist: the file is read through once for its runs, in ascending
// id order, so that a port's runs, and so its files, stand together in their
// stored order; the bytes of a run are read again from the open file when
// they are needed, through a window of the file held in memory.
struct plist_table {
	file_window file; // the live plist file, open for reading
	size_t nentries;  // the lines, empty ones not counted
	size_t nruns;
	plist_run *runs;
};

struct index_file;

struct store {
	store_paths paths;
	FILE *index_out;
	FILE *plist_out;
	FILE *flavors_out;
	FILE *search_out;    // written whole by the commit, from the plist
	int new_dir_fd = -1; // the new store's directory while it is written
	// The live store's two files, opened together by store_open_live so
	// that both are of one generation; -1 when not open. A loader takes
	// the descriptor over.
	int index_fd = -1;
	int plist_fd = -1;
	off_t plist_size = 0; // of the plist open at plist_fd
	// The flavors file opened with them, -1 when the store has none;
	// store_load_flavors reads it into flavors.
	int flavors_fd = -1;
	off_t flavors_size = 0;
	off_t index_size = 0; // of the index open at index_fd
	// The search index opened with them, -1 when the store has none, and
	// its tables as store_search_index read them.
	int search_fd = -1;
	off_t search_size = 0;
	struct search_index *search = nullptr;
	bool search_read = false; // store_search_index has been called
	flavor_table flavors;
	// The runs of the live plist whose copy into the new one is put off
	// (store_plist_copy); -1 when there are none.
	off_t copy_begin = -1;
	off_t copy_end = -1;
	// How far the new plist, so far, is a copy of the live one from its
	// start: the offset in the live plist of the byte its copy takes next;
	// -1 when the new plist is known to differ, or there is no live one.
	// The commit carries the live search index over when the new plist is
	// the live one whole.
	off_t plist_mirror = -1;
	port_table ports;
	plist_table *plist;
	index_file *index_load; // what the load of the index keeps
};

// Returns the live store's search index, its header and tables read and
// checked against the plist and index open with it at the first call and
// held until store_free; null when the store has none, or one that does not
// check out.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
const struct search_index *store_search_index(store *store);

// Allocates a store record with every member unset (zero, descriptors -1).
// Dies: 71 (EX_OSERR) "malloc(): %zu".
void store_alloc(store **out);

// Releases the record itself, closing the live store's descriptors that no
// loader took; streams and tables are released before.
void store_free(store *store);

// Fills paths from the build's store base and the running system's uname.
// Dies: 71 (EX_OSERR) "uname()".
void store_paths_build(store_paths *paths);

// Fills paths for the given base directory, release name and machine type.
// Dies: 78 (EX_CONFIG) "store path too long: %s..." (the path's first 64
// bytes) when a path would not fit its buffer.
void store_paths_build_from(store_paths *paths, const char *base,
    const char *release, const char *machine);

// Reads the flavors file opened with the live store into store->flavors
// (known false when the store has none).
// Dies: as flavor_table_load.
void store_load_flavors(store *store);

// Returns 1 when both files of the live store exist, else 0.
int store_exists(void);

// Returns 1 when both files of the store described by paths exist, else 0.
int store_exists_at(const store_paths *paths);

// Opens the live store (paths set in store->paths): its directory, never
// through a symbolic link, and both files relative to it, into index_fd
// and plist_fd, and the flavors file, where there is one, into flavors_fd.
// Returns 1, or 0 when there is no store (the directory, the index or the
// plist is missing).
// Dies: 66 (EX_NOINPUT) "open(): %s" with the errno text (an unreadable
// store); "%s: is a symbolic link, not a store directory"; "%s: not a
// regular file" for a store file that is none.
int store_open_live(store *store);

// Like store_open_live, for a search, which holds no lock: a store that a
// swap is putting in place is not taken for none. When the directory
// opened has lost its files and another is in its place, or none, it opens
// the live store again at once; when there is no live directory but .new
// is there, or the live directory appeared meanwhile, an update is between
// its two renames or has just ended them: it tries again every 20 ms. It
// returns 0 after about a second in all, or when nothing is on its way.
int store_open_live_waiting(store *store);

// When there is no live store but both .old and a complete .new (both
// files) exist, an update was stopped between its two renames: renames .new
// into place, syncs the base directory and returns 1; else returns 0.
// Dies: 73 (EX_CANTCREAT) "rename(): %s to %s"; 74 (EX_IOERR) as the sync.
int store_finish_swap(store *store);

// Builds the store's paths, creates the base and .new directories and opens
// the new store's three files for writing. A symbolic link at .new is removed
// (the link itself) and a directory made in its place.
// Dies: 73 (EX_CANTCREAT) "mkdir(): %s" or "fopen(): %s".
void store_open_new(store *store);

// Like store_open_new, with the paths already set in store->paths.
void store_open_new_at(store *store);

// Deletes the .old store's files (index, plist, flavors and the record of
// its INDEX, source) and its directory where present; a
// symbolic link at .old is removed itself, never followed.
// Dies: 69 (EX_UNAVAILABLE) "open(): %s", "unlink(): %s" or "rmdir(): %s".
void store_remove_old(store *store);
