// The matcher: marks in every loaded port the criteria it meets, and for a
// file criterion streams the store's plist file collecting matching files.
#pragma once

#include <regex.h>
#include <stdint.h>
#include <stdio.h>

#include "search/scan.h"
#include "store/partial.h"
#include "store/store.h"
#include "support/options.h"

// The context of the file scan's line handler.
struct file_scan {
	regex_t file_re;
	struct store *store;
	uint32_t other_criteria;
	const lines_checked *checked; // what the finder learnt, or null
};

// What a search needs of the index: a port can be selected only when its
// index line holds the fixed text of every field criterion that has one.
struct port_filter {
	fixed_text texts[16];
	int ntexts;
};

// Sets *filter for the field criteria of opts and returns the filter of the
// index lines whose fields the search needs before it matches: null (none)
// without field criteria, one that takes every line when none of them has
// a fixed text, else port_filter_holds.
index_line_filter port_filter_init(
    port_filter *filter, const search_options *opts);

// Returns 1 when the stored index line holds every text of the port_filter
// context, else 0; an index_line_filter.
int port_filter_holds(const char *line, size_t length, const void *filter);

// Returns the record with id in the scan's store, or null.
port_record *file_scan_find_port(const file_scan *scan, uint32_t id);

// Ends the program for the plist line counted last (file_scan_lines), which
// has no "|".
// Dies: 65 (EX_DATAERR).
[[noreturn]] void file_scan_damaged(const file_scan *scan);

// Ends the program for a matching plist line whose id names no port.
// Dies: 65 (EX_DATAERR).
[[noreturn]] void file_scan_missing_port(uint32_t id);

// Adds a copy of the matching file to the record's file list, unless the
// port met none of the other criteria.
void file_scan_collect(
    const file_scan *scan, port_record *record, const char *file);

// Lines handed to file_scan_line so far; numbers the plist file's lines.
extern uint32_t file_scan_lines;

// Sets every record's match word and, with a file criterion, its file list;
// records loaded without their fields (which the search's port_filter did
// not take) meet no field criterion, and every selected one is given its
// fields.
// Dies: 65 (EX_DATAERR) on a bad pattern or a damaged plist; 66, 74 as
// fopen_or_die, read_lines and fclose_or_die.
void match_ports(store *store, const search_options *opts);

// Compiles pattern into compiled with flags.
// Dies: 65 (EX_DATAERR) "\"%s\": %s" with the pattern and the library's text,
// or "\"%s\": nested more than %zu levels deep" beyond MAX_PATTERN_DEPTH.
void regcomp_or_die(regex_t *compiled, const char *pattern, int flags);

// Line handler for the plist file; context is the file_scan.
// Dies: 65 (EX_DATAERR) on a line without "|" or an id missing from the index.
void file_scan_line(char *line, void *scan);

// Hands every line of plist through the checks of file_scan_line, running
// scan->file_re (compiled from pattern, with REG_ICASE when icase is
// non-zero) only on the lines that hold the pattern's fixed text, and not at
// all when the pattern matches every line; the result is file_scan_line's.
// Dies: as file_scan_line and read_lines.
void file_scan_stream(
    file_scan *scan, FILE *plist, const char *pattern, int icase);
