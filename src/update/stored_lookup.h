// The stored ports a refresh looks up for each INDEX line: by path, and by
// package name but for the version. Each lookup costs a binary search, so
// that a refresh stays linear in its lines however many share a path.
#pragma once

#include <stddef.h>

#include "store/store.h"

// One stored record, with the length of its package name.
struct stored_entry {
	port_record *record;
	size_t package_length; // its name up to its last "-"
};

// The stored records ordered by path, then by package name but for the
// version, then in table order.
struct stored_lookup {
	stored_entry *entries;
	size_t count;
};

// Orders the records of ports for the lookups.
// Dies: 71 (EX_OSERR) "malloc(): %zu" or "mergesort()".
void stored_lookup_build(stored_lookup *lookup, const port_table *ports);

// Returns how many stored records have path, and sets *first to one of
// them when there are any.
size_t stored_at_path(
    const stored_lookup *lookup, const char *path, port_record **first);

// Returns the first stored record in table order whose path is path and
// whose package is name's but for the version, or null.
port_record *stored_same_package(
    const stored_lookup *lookup, const char *path, const char *name);

// Releases what stored_lookup_build made.
void stored_lookup_free(stored_lookup *lookup);
