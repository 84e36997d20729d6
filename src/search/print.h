// The result printer: writes the ports that met every criterion, as labelled
// blocks with a summary line or as bare file names.
#pragma once

#include "store/store.h"
#include "support/options.h"

// Prints the selected ports of ports on standard output.
void print_results(const port_table *ports, const search_options *opts);
