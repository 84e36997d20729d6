// Writing the new store: a port's plist lines, then its index line, each
// port flushed whole.
#pragma once

#include <stdint.h>

#include "store/store.h"

// Appends the record's plist lines, then its index line, to the new store.
// Dies: 74 (EX_IOERR) "fprintf(): %s" with new_plist or new_index.
void store_write_port(store *store, const port_record *record);

// Like store_write_port for a port whose files are those stored under
// stored_id in the loaded previous store (store_collect_files would give
// them): they are written straight from the loaded plist under record->id.
// Dies: as store_write_port.
void store_write_stored_port(
    store *store, const port_record *record, uint32_t stored_id);
