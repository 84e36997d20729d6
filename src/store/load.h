// Reading the live store back into memory, and the lookups on it. Both files
// are read whole and parsed in place: records and entries point into the text
// they were cut from, which lives as long as the table.
#pragma once

#include "store/store.h"

// Reads the file at path whole into a new buffer set in *buffer, which the
// caller releases with free, and returns its size; a NUL follows the bytes.
// Dies: 66 (EX_NOINPUT) "open(): %s"; 71 (EX_OSERR) "fstat(): %s",
// "malloc(): %u"; 74 (EX_IOERR) "read(): %s"; 76 (EX_PROTOCOL) on a size
// mismatch.
size_t load_file(const char *path, char **buffer);

// Like load_file, from the descriptor fd open on path, which it closes.
size_t load_fd(int fd, const char *path, char **buffer);

// Returns *fd and sets it to -1: the caller owns the descriptor now.
int store_take_fd(int *fd);

// Ends the program when a file that fstat gave size bytes held total.
// Dies: 76 (EX_PROTOCOL) "while reading %s: fstat returned %u bytes for file
// size but we got %u from it".
void store_check_size(const char *path, off_t size, off_t total);

// Loads the live index file (store->index_fd when store_open_live opened
// it, else paths.store_index) into index_text and ports:
// a record for every line that is not empty, lines ending at each newline of
// the file; a line holding a NUL is taken up to that NUL.
// Dies: as load_file; 65 (EX_DATAERR) on a damaged line; 71 "mergesort()".
void store_load_ports(store *store);

// Sets record from one stored index line, text: the id, "|", the 13 fields,
// cut in place; files and match unset.
// Dies: 65 (EX_DATAERR) "strchr(): cannot locate | in %s" without "|"; as
// parse_index_line.
void store_fill_record(port_record *record, char *text);

// Builds the store's paths, then loads the index (store_load_ports).
void store_load_index(store *store);

// Builds the store's paths, loads the index, and reads the plist file
// through for its runs, keeping it open.
// Dies: as store_load_ports and load_file; 65 (EX_DATAERR) on a plist line
// without "|".
void store_load_tables(store *store);

// Like store_load_tables, with the paths already set in store->paths.
void store_load_tables_at(store *store);

// Returns the store's loaded port table.
port_table *store_ports(store *store);

// Returns 0 and sets *found to the first record in table order whose path is
// path, or returns -1 and leaves *found alone.
int store_find_port(store *store, const char *path, port_record **found);

// Appends to record->files (already set up) a copy of every stored file of
// record->id, in stored order.
void store_collect_files(store *store, port_record *record);

// Sets *first to the first of the plist runs of port id and returns how many
// there are, in stored order; 0 when the port has no stored files.
size_t store_find_runs(store *store, uint32_t id, const plist_run **first);

// Returns the bytes of a run of the loaded plist, followed by the byte that
// stands behind them in the file or a NUL; valid until the next call.
// Dies: 74 (EX_IOERR) "read(): %s"; 76 (EX_PROTOCOL) as load_file when the
// file has become shorter.
const char *store_run_bytes(store *store, const plist_run *run);

// Releases all that store_load_tables made.
void store_free_tables(store *store);

// Releases all that store_load_index made, with the records' file lists
// where they were set up.
void store_free_ports(store *store);

// Orders two pointers to records (or to anything that begins with a 32-bit
// id) by unsigned id: -1, 0 or 1.
int port_record_compare(const void *a, const void *b);

// Orders two plist runs (or keys beginning with a 32-bit id) by id.
int plist_entry_compare(const void *a, const void *b);
