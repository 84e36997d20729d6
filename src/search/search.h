// The search driver: refuses a search that cannot work, parses the output
// field list, loads the index, matches and prints.
#pragma once

#include "support/options.h"

// Runs the whole search.
// Dies: 64 (EX_USAGE) with no store or a bad output field list; see the
// loader and the matcher.
void run_search(search_options *opts);

// Parses opts->outfields into opts->field_codes.
// Dies: 64 (EX_USAGE) "Too many output fields: %s", "Unknown output field: %s".
void parse_outfields(search_options *opts);
