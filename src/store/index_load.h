// Loading the live index. The file is read through in parts, side by side,
// every line checked; the lines a filter takes are copied and cut into
// fields, the others keep their id, name and path and their place in the
// file, and their fields are cut from it again when they are needed. The whole
// load is the one whose filter takes every line.
#pragma once

#include <stddef.h>
#include <stdint.h>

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

// Loads the live index file (store->index_fd when store_open_live opened
// it, else paths.store_index) into ports: a record for every line that is
// not empty, lines ending at each newline of the file, a line holding a NUL
// taken up to that NUL; records in ascending id order, stable for equal
// ids. Every record has its fields.
// Dies: 66 (EX_NOINPUT) "open(): %s"; 71 (EX_OSERR) "fstat(): %s",
// "malloc(): %zu", "mergesort()"; 74 (EX_IOERR) "read(): %s"; 76
// (EX_PROTOCOL) as store_check_size; 65 (EX_DATAERR) at the first damaged
// line, as store_fill_record.
void store_load_ports(store *store);

// Like store_load_ports, where only the records of the lines that keep
// takes have their fields, the others only their id, name and path; a null
// keep takes none. The file stays open for
// store_parse_port until store_free_ports.
// Dies: as store_load_ports.
void store_load_ports_partial(
    store *store, index_line_filter keep, const void *context);

// Like store_load_ports_partial with a null keep, from the table of the
// index's lines that the store's search index keeps, where it has one that
// checks out against the files opened with it: every record has its id and
// its place in the file, and an empty name and path, and no line of the file
// is read until store_parse_port reads it. Returns false, having loaded
// nothing, where there is no such table.
// Dies: 71 (EX_OSERR) "malloc(): %zu"; as file_window_open.
bool store_load_ports_indexed(store *store);

// Builds the store's paths, then loads the index (store_load_ports_partial).
void store_load_index_partial(
    store *store, index_line_filter keep, const void *context);

// Sets record from one stored index line, text: the id, "|", the 13 fields,
// cut in place; files and match unset.
// Dies: 65 (EX_DATAERR) "strchr(): cannot locate | in %s" without "|"; as
// parse_index_line.
void store_fill_record(port_record *record, char *text);

// Returns 1 when record has its fields, else 0.
int port_record_parsed(const port_record *record);

// Gives a record that store_load_ports_partial left without fields its
// fields, cut from its line read again from the index file; leaves a record
// that has them alone. Its files and match word are kept.
// Dies: 74 (EX_IOERR) "read(): %s"; 76 (EX_PROTOCOL) as store_check_size
// when the file has become shorter; 65 (EX_DATAERR) as store_fill_record
// when the line no longer parses.
void store_parse_port(store *store, port_record *record);

// Gives every record whose match word is match and that has no fields yet
// its fields, as store_parse_port does, reading their lines in file order,
// those that lie near each other with one read.
// Dies: as store_parse_port.
void store_parse_matched(store *store, uint32_t match);

// Releases all that store_load_ports made, with the records' file lists
// where they were set up, and closes the index file.
void store_free_ports(store *store);
