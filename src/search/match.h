// The matcher: marks in every loaded port the criteria it meets, the field
// criteria here and the file criterion by the file scan (file_scan.h).
#pragma once

#include <stdint.h>

#include "pattern/pattern.h"
#include "search/fields.h"
#include "search/file_hits.h"
#include "store/index_load.h"
#include "store/store.h"
#include "support/options.h"

// The patterns of a search, each analysed and compiled once: one for each
// field criterion, indexed in bit order (as criterion_rows), and the file
// pattern.
struct search_patterns {
	uint32_t criteria; // the criteria given
	search_pattern fields[FIELD_CRITERIA];
	search_pattern file;
};

// Sets *patterns to the analysed patterns of opts, to be compiled by
// match_ports.
void search_patterns_init(
    search_patterns *patterns, const search_options *opts);

// Frees the compiled expressions of patterns.
void search_patterns_free(search_patterns *patterns);

// What a search needs of the index: a port can be selected only when its
// index line holds the fixed text of every field criterion that has one.
struct port_filter {
	const fixed_text *texts[FIELD_CRITERIA];
	int ntexts;
};

// Sets *filter for the field criteria of patterns, which must outlive it,
// and returns the filter of the index lines whose fields the search needs
// before it matches: null (none) without field criteria, one that takes
// every line when none of them has a fixed text, else port_filter_holds.
index_line_filter port_filter_init(
    port_filter *filter, const search_patterns *patterns);

// Returns 1 when the stored index line holds every text of the port_filter
// context, else 0; an index_line_filter.
int port_filter_holds(const char *line, size_t length, const void *filter);

// Compiles the patterns (the field ones in option order, www before dep, so
// of two bad patterns the -w one is reported, then the file one); sets every
// record's match word and, with a file criterion, collects its files in
// hits (by the record's slot in the port table); records
// loaded without their fields (which the search's port_filter did not take)
// meet no field criterion, and every selected one is given its fields.
// Dies: 65 (EX_DATAERR) on a bad pattern or a damaged plist; 66, 74 as
// fopen_or_die, file_scan_run and fclose_or_die.
void match_ports(store *store, search_patterns *patterns, file_hits *hits);
