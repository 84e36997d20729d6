#include <err.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include <string_view>

#include "search/fields.h"
#include "search/match.h"
#include "search/print.h"
#include "search/result_hints.h"
#include "search/search.h"
#include "search/whole_path.h"
#include "store/load.h"
#include "store/index_load.h"
#include "store/index_source.h"
#include "store/store.h"
#include "support/diag.h"
#include "support/fault.h"
#include "support/hint.h"

// Returns the code of the output field keyword token.
// Dies: 64 (EX_USAGE) "Unknown output field: %s" when it names none.
static int
outfield_code(const char *token)
{
	int code = out_code_of(token);
	if (code != 0)
		return code;
	errx(EX_USAGE, "Unknown output field: %s", token);
}

void
parse_outfields(search_options *opts)
{
	char *copy, *cursor, *token;
	int n = 0;

	memset(opts->field_codes, 0, sizeof(opts->field_codes));
	cursor = copy = strdup_or_die(opts->outfields);
	while ((token = strsep(&cursor, ",")) != nullptr) {
		if (n == MAX_OUTFIELDS)
			errx(EX_USAGE, "Too many output fields: %s",
			    opts->outfields);
		opts->field_codes[n++] = outfield_code(token);
	}
	free(copy);
}

// A hint_fn for a search without a store; context is the store directory.
static void
store_hint(const void *store_dir)
{
	hint_print("no store in %s; tolvane -u creates it",
	    static_cast<const char *>(store_dir));
}

void
run_search(search_options *opts)
{
	store *store;
	search_patterns patterns;
	port_filter filter;
	file_hits hits;

	// The store is opened once, both files with it, so that the search
	// reads one generation even while an update swaps in the next.
	store_alloc(&store);
	store_paths_build(&store->paths);
	if (!store_open_live_waiting(store)) {
		hint_set(store_hint, store->paths.store_dir);
		errx(EX_USAGE,
		    "Database does not exist, please create it first using "
		    "the -u option");
	}
	fault_point("store-opened");
	if (!(opts->criteria & CRIT_FILE)
	    && strstr(opts->outfields, "rawfiles") != nullptr)
		errx(EX_USAGE, "-o rawfiles is specified without -f or -b");
	parse_outfields(opts);
	for (int code : opts->field_codes) {
		if (code != 0 && out_field_row(code)->flavored) {
			store_load_flavors(store);
			break;
		}
	}

	// Only the index lines that can give a selected port are cut into
	// fields before matching.
	// Each pattern is analysed once here and compiled once by the
	// matcher, after the index is read, so that a damaged store is
	// reported before a bad pattern.
	search_patterns_init(&patterns, opts);
	index_line_filter keep = port_filter_init(&filter, &patterns);
	// A file search alone reads only the index lines of the ports it
	// finds, through the search index's table of them, where there is one.
	if (keep != nullptr || patterns.criteria != CRIT_FILE
	    || !store_load_ports_indexed(store))
		store_load_index_partial(store, keep, &filter);
	match_ports(store, &patterns, &hits);
	if (opts->whole_path_arg != nullptr && (opts->criteria & CRIT_FILE))
		whole_path_keep(&store->ports, &hits, opts->criteria,
		    opts->whole_path_arg, opts->icase_files);
	search_patterns_free(&patterns);
	print_results(store_ports(store), &hits, opts, &store->flavors);
	if ((opts->criteria & CRIT_FILE) && hints_for_a_user()
	    && nothing_selected(store_ports(store), opts))
		empty_file_search_hints(opts->file_pattern, hits.fd);
	char index[STORE_PATH_SIZE];
	if (hints_for_a_user()
	    && index_source_newer(
		store->paths.store_source, index, sizeof(index)))
		hint_print("the store is older than %s; tolvane -u refreshes "
			   "it",
		    index);
	file_hits_free(&hits);
	store_free_ports(store);
	store_free(store);
}
