// Where the store lies, the record that carries its paths, the streams of an
// update being written and the loaded tables, and how a complete new store
// replaces the live one.
//
// The live store is <base>/<release digits>-<machine>/{index,plist}; an update
// writes <dir>.new and swaps it in through <dir>.old.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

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
};

// The loaded index: records in ascending id order (stable for equal ids).
struct port_table {
	port_record **records;
	size_t nrecords;
	port_record **by_path; // the same records ordered by path, then id
};

// One stored file of a port; file points into the table's text.
struct plist_entry {
	uint32_t id;
	char *file;
};

// The loaded plist: entries in ascending id order, each port's files in
// their stored order.
struct plist_table {
	char *text;
	size_t nentries;
	plist_entry *entries;
};

struct store {
	store_paths paths;
	FILE *index_out;
	FILE *plist_out;
	port_table ports;
	char *index_text;
	plist_table *plist;
};

// Allocates a store record with every member unset (zero).
// Dies: 71 (EX_OSERR) "malloc(): %u".
void store_alloc(store **out);

// Releases the record itself; streams and tables are released before.
void store_free(store *store);

// Fills paths from the build's store base and the running system's uname.
// Dies: 71 (EX_OSERR) "uname()".
void store_paths_build(store_paths *paths);

// Fills paths for the given base directory, release name and machine type.
void store_paths_build_from(store_paths *paths, const char *base,
    const char *release, const char *machine);

// Returns 1 when both files of the live store exist, else 0.
int store_exists(void);

// Returns 1 when both files of the store described by paths exist, else 0.
int store_exists_at(const store_paths *paths);

// Builds the store's paths, creates the base and .new directories and opens
// the new store's two files for writing.
// Dies: 73 (EX_CANTCREAT) "mkdir(): %s" or "fopen(): %s".
void store_open_new(store *store);

// Like store_open_new, with the paths already set in store->paths.
void store_open_new_at(store *store);

// Closes the new files and puts the new store in place of the live one.
// Dies: 74 (EX_IOERR) "fclose(): %s"; 73 (EX_CANTCREAT) "rename(): %s to %s";
// 69 (EX_UNAVAILABLE) as store_remove_old.
void store_commit(store *store);

// Deletes the .old store's two files and its directory where present.
// Dies: 69 (EX_UNAVAILABLE) "unlink(): %s" or "rmdir(): %s".
void store_remove_old(store *store);
