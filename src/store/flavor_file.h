// The store's third file, beside index and plist: the flavor of every port
// whose INDEX line is a flavor other than its port's default, one line each,
// "id|flavor", in id order. The ports of the default flavor, and those of a
// port without flavors, have no line. A store written before the file
// existed has none: its ports are taken as of their default flavor.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The flavors of a loaded store.
struct flavor_table {
	char *text;	      // the file's bytes, split in place
	uint32_t *ids;	      // ascending
	const char **flavors; // each id's flavor
	size_t count;
	bool known; // the store has the file
};

// Reads the file open at *fd (size bytes; -1 when the store has none),
// closes it and sets *fd to -1; path names it in messages.
// Dies: 74 (EX_IOERR) "read(): %s"; 65 (EX_DATAERR) "corrupted datafile: %s:
// ``|'' not found on line %u" for a line without "|" (as the plist).
void flavor_table_load(
    flavor_table *table, int *fd, off_t size, const char *path);

// Returns the flavor of port id, or null for a port of the default flavor.
const char *flavor_table_find(const flavor_table *table, uint32_t id);

// Releases what the table holds and leaves it empty.
void flavor_table_free(flavor_table *table);

// Appends the line of port id, of flavor, to the new store's file.
// Dies: 74 (EX_IOERR) "fprintf(): %s" with path.
void flavor_line_write(
    FILE *out, const char *path, uint32_t id, const char *flavor);
