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

// Returns how many ports of the plist open at plist_fd, size bytes long,
// list license files and nothing else ("share/licenses/" at an entry's
// start or after a "/"): the ports whose lists show-plist cannot tell
// without building them. Reads the whole file; 0 when it cannot be read.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
size_t count_license_only_ports(int plist_fd, off_t size);

// After a file search that found nothing: that entries are stored relative
// to their port's prefix when file_pattern begins with "/" or "^/", and how
// many of the store's nports ports list only license files, counted in the
// plist at plist_fd (-1: not counted).
// Dies: 71 (EX_OSERR) "malloc(): %zu".
void empty_file_search_hints(
    const char *file_pattern, size_t nports, int plist_fd);
