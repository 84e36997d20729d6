// The JSON Lines layout (-j): one object per selected port, on a line of
// its own, and nothing else.
#pragma once

#include "search/file_hits.h"
#include "store/store.h"
#include "support/options.h"
#include "support/out_stage.h"

// Writes to out one line for each selected port of ports: a JSON object of
// the listed fields in list order under their names, each once (a field
// named again is left out), lists of words (categories, dependencies) as
// arrays, and with a file criterion the port's matching entries as hits
// holds them, an array under "files". flavors (may be null) gives origins
// their flavors. A long result is made in parts side by side and written
// in order.
// Dies: 71 (EX_OSERR) "realloc(): %zu"; as hit_reader_name and
// out_stage_put.
void print_json(const port_table *ports, const file_hits *hits,
    const search_options *opts, const flavor_table *flavors, out_stage *out);
