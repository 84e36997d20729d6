// The result printer: writes the ports that met every criterion, as labelled
// blocks with a summary line or as bare file names.
#pragma once

#include "search/file_hits.h"
#include "store/store.h"
#include "support/options.h"

// Prints the selected ports of ports on standard output, with a file
// criterion each one's files as hits holds them; flavors (may be null)
// gives origins their flavors.
// Dies: 74 (EX_IOERR) "ferror()" when a file name cannot be read back.
void print_results(const port_table *ports, const file_hits *hits,
    const search_options *opts, const flavor_table *flavors);
