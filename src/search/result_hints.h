// The hints after a search's result, for a user at a terminal: why a file
// search may have found nothing.
#pragma once

#include "store/store.h"
#include "support/options.h"

// Returns whether both standard output and standard error are terminals:
// a user reads the result and its hints, and no program does.
bool hints_for_a_user(void);

// Returns whether no port of ports was selected by the search of opts.
bool nothing_selected(const port_table *ports, const search_options *opts);

// The packing lists of a plist: how many ports have one, and how many of
// those list license files and nothing else ("share/licenses/" at an
// entry's start or after a "/"), which show-plist cannot tell more of
// without building the port.
struct license_lists {
	size_t lists;
	size_t license_only;
};

// Counts the lists of the plist open at plist_fd, size bytes long, reading
// the whole file; a damaged line is skipped, a failed read ends the count.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
license_lists count_license_lists(int plist_fd, off_t size);

// After a file search that found nothing: that entries are stored relative
// to their port's prefix when file_pattern begins with "/" or "^/", and how
// many of the store's lists hold only license files, counted in the plist
// at plist_fd (-1: not counted).
// Dies: 71 (EX_OSERR) "malloc(): %zu".
void empty_file_search_hints(const char *file_pattern, int plist_fd);
