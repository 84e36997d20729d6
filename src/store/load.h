// Reading the live store back into memory, and the lookups on it: the index
// through its loader, the plist read through once for where each port's
// lines lie, and read again through a window when they are wanted.
#pragma once

#include "store/index_load.h"
#include "store/store.h"

// Builds the store's paths, loads the index with each record's id, name and
// path only (what an update looks up and compares; store_parse_port gives a
// record the rest), and reads the plist file through for its runs, keeping
// it open.
// Dies: as store_load_ports; 66 (EX_NOINPUT) "open(): %s"; 71 (EX_OSERR)
// "fstat(): %s"; 74 (EX_IOERR) "read(): %s"; 76 (EX_PROTOCOL) as
// store_check_size; 65 (EX_DATAERR) on a plist line without "|".
void store_load_tables(store *store);

// Like store_load_tables, with the paths already set in store->paths.
void store_load_tables_at(store *store);

// Returns the store's loaded port table.
port_table *store_ports(store *store);

// Returns 0 and sets *found to the first record in table order whose path is
// path, or returns -1 and leaves *found alone.
int store_find_port(store *store, const char *path, port_record **found);

// Returns a record of the loaded table whose id is id, or null.
port_record *store_find_id(const port_table *ports, uint32_t id);

// Appends to record->files (already set up) a copy of every stored file of
// record->id, in stored order.
void store_collect_files(store *store, port_record *record);

// Sets *first to the first of the plist runs of port id and returns how many
// there are, in stored order; 0 when the port has no stored files.
size_t store_find_runs(store *store, uint32_t id, const plist_run **first);

// Returns the bytes of a run of the loaded plist, followed by the byte that
// stands behind them in the file or a NUL; valid until the next call.
// Dies: as file_window_read.
const char *store_run_bytes(store *store, const plist_run *run);

// Releases all that store_load_tables made.
void store_free_tables(store *store);
