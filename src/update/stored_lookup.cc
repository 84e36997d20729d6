/*
 * Builds a sorted array of pointers to the table's records and answers both lookups with one
 * binary search, bound. The records still belong to the table, so it must outlive the lookup, and
 * their paths and names must not change meanwhile. The package length is worked out once per
 * record, which spares the comparisons from looking for the version again.
 */
#include <err.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "support/compat.h"
#include "support/diag.h"
#include "update/flavors.h"
#include "update/stored_lookup.h"

// Orders two names' packages: their bytes, then their lengths.
static int
package_compare(const char *a, size_t a_length, const char *b, size_t b_length)
{
	int c = memcmp(a, b, a_length < b_length ? a_length : b_length);
	if (c != 0)
		return c;
	// When the shared bytes are equal the shorter comes first: "foo" before "foo-bar".
	return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

// Orders two entries by path, then package; the stable sort keeps the
// table order of equal ones.
static int
entry_compare(const void *a, const void *b)
{
	const stored_entry *left = static_cast<const stored_entry *>(a);
	const stored_entry *right = static_cast<const stored_entry *>(b);
	int c = strcmp(left->record->path, right->record->path);
	if (c != 0)
		return c;
	return package_compare(left->record->name, left->package_length,
	    right->record->name, right->package_length);
}

void
stored_lookup_build(stored_lookup *lookup, const port_table *ports)
{
	size_t n = ports->nrecords;
	lookup->count = n;
	lookup->entries = static_cast<stored_entry *>(
	    alloc_or_die((n > 0 ? n : 1) * sizeof(stored_entry)));
	for (size_t i = 0; i < n; i++) {
		port_record *record = ports->records[i];
		lookup->entries[i] = {record, package_length(record->name)};
	}
	// mergesort is stable where qsort need not be; stored_same_package relies on that to give the
	// earliest of equal records.
	if (mergesort(lookup->entries, n, sizeof(stored_entry), entry_compare)
	    == -1)
		err(EX_OSERR, "mergesort()");
}

// The place of the first entry not below the path and package (all of
// the path's with package null); with past, of the first above them.
static size_t
bound(const stored_lookup *lookup, const char *path, const char *package,
    size_t length, bool past)
{
	size_t low = 0, high = lookup->count;
	while (low < high) {
		size_t middle = low + (high - low) / 2;
		const stored_entry *e = &lookup->entries[middle];
		int c = strcmp(e->record->path, path);
		if (c == 0 && package != nullptr)
			c = package_compare(e->record->name, e->package_length,
			    package, length);
		// With past, equal entries count as below. For paths a, b, b, c, a search for b gives 1,
		// and 3 with past, so stored_at_path returns 2.
		if (c < 0 || (past && c == 0))
			low = middle + 1;
		else
			high = middle;
	}
	return low;
}

size_t
stored_at_path(
    const stored_lookup *lookup, const char *path, port_record **first)
{
	size_t begin = bound(lookup, path, nullptr, 0, false);
	size_t end = bound(lookup, path, nullptr, 0, true);
	if (begin < end)
		*first = lookup->entries[begin].record;
	return end - begin;
}

port_record *
stored_same_package(
    const stored_lookup *lookup, const char *path, const char *name)
{
	size_t length = package_length(name);
	size_t at = bound(lookup, path, name, length, false);
	// Every entry sorts below the one sought, so there is none to read at this place.
	if (at == lookup->count)
		return nullptr;
	const stored_entry *e = &lookup->entries[at];
	// bound gives only where the entry would stand; the one found there may have another path or
	// package.
	if (strcmp(e->record->path, path) != 0
	    || package_compare(e->record->name, e->package_length, name, length)
		!= 0)
		return nullptr;
	return e->record;
}

void
stored_lookup_free(stored_lookup *lookup)
{
	free(lookup->entries);
	*lookup = stored_lookup {};
}
