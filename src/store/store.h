// Where the store lies, the record that carries its paths, the streams of an
// update being written and the loaded tables, and how a complete new store
// replaces the live one.
//
// The live store is <base>/<release digits>-<machine>/{index,plist}; an update
// writes <dir>.new and swaps it in through <dir>.old.
#pragma once

#include <sys/types.h>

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
	size_t path_hint;      // where the last path lookup ended in by_path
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
	int fd;		 // the live plist file, open for reading
	off_t size;	 // its size when it was opened
	size_t nentries; // the lines, empty ones not counted
	size_t nruns;
	plist_run *runs;
	char *window; // the file's bytes from window_begin, window_len of them
	off_t window_begin;
	size_t window_len;
	size_t window_room;
};

struct index_file;

struct store {
	store_paths paths;
	FILE *index_out;
	FILE *plist_out;
	port_table ports;
	char *index_text;
	plist_table *plist;
	index_file *partial; // what a partial load of the index keeps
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

// Flushes, syncs and closes the new files, syncs the new directory, puts the
// new store in place of the live one by two renames and syncs the base
// directory. A failure before the first rename leaves the live store as it
// was; a failed sync of the base directory leaves the new store in place and
// the previous one in .old, for the next commit to clear.
// Dies: 74 (EX_IOERR) "fclose(): %s", "fsync(): %s" or "open(): %s" (a file
// or directory of the new store, or the base directory); 73 (EX_CANTCREAT)
// "rename(): %s to %s"; 69 (EX_UNAVAILABLE) as store_remove_old.
void store_commit(store *store);

// Deletes the .old store's two files and its directory where present.
// Dies: 69 (EX_UNAVAILABLE) "unlink(): %s" or "rmdir(): %s".
void store_remove_old(store *store);
