// Loading the live index for a search, which needs the fields of few ports:
// the file is read through in blocks, every line is checked as the whole
// load checks it, and only the lines a filter takes are copied and cut into
// fields. The others keep their id and their place in the file, and their
// fields are cut from it again when they are needed.
#pragma once

#include <stddef.h>

#include "store/store.h"

// How many bytes of the index a part read by a thread of its own holds at
// least, and how many threads read parts (0: one for each processor, at
// most eight); the tests set them small to cut small files.
extern size_t index_part_bytes;
extern int index_threads;

// Returns 1 when the fields of the stored index line (length bytes at line:
// the id, "|" and the fields, not ended by a NUL) may be needed, else 0;
// context is the filter's own. Threads that read parts of the file side by
// side call it at the same time.
typedef int (*index_line_filter)(
    const char *line, size_t length, const void *context);

// Loads the live index file (paths.store_index) into ports as
// store_load_ports does: the same records in the same order, and the same
// failures at the same line. Only the records of the lines that keep takes
// have their fields; a null keep takes none. The file stays open for
// store_parse_port until store_free_ports.
// Dies: as store_load_ports.
void store_load_ports_partial(
    store *store, index_line_filter keep, const void *context);

// Builds the store's paths, then loads the index (store_load_ports_partial).
void store_load_index_partial(
    store *store, index_line_filter keep, const void *context);

// Returns 1 when record has its fields, else 0.
int port_record_parsed(const port_record *record);

// Gives a record that store_load_ports_partial left without fields its
// fields, cut from its line read again from the index file; leaves a record
// that has them alone. Its files and match word are kept.
// Dies: 74 (EX_IOERR) "read(): %s"; 76 (EX_PROTOCOL) as load_file when the
// file has become shorter; 65 (EX_DATAERR) as store_fill_record when the
// line no longer parses.
void store_parse_port(store *store, port_record *record);

// Releases what store_load_ports_partial keeps besides the records' file
// lists and the table's arrays: the records, the copies of lines, the file.
void store_free_partial(store *store);
