// The update driver: turns the ports tree's INDEX file and the previous store
// into a new store, reusing the packing list of every port whose path and
// version text are unchanged and running make show-plist for the others,
// as many at once as TOLVANE_JOBS allows (by default one per processor),
// and one for all the INDEX lines of one port directory; the store and the
// messages are the same whatever the number.
#pragma once

#include "support/options.h"

// Runs the whole update and returns when the new store is in place.
// Dies: 64 as parse_jobs; 65 (EX_DATAERR) "%s: changed while the update
// read it" with the INDEX path when the INDEX file holds other lines, more
// or fewer, than it held at its first pass; see run_make, make_fail, the
// store's operations and parse_index_line.
void update_store(const search_options *opts);
