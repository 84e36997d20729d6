// The file search: streams the store's plist file, running the file
// pattern on the lines that hold its fixed text, and collects each matching
// file in its port's list.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "search/pattern.h"
#include "search/scan.h"
#include "store/store.h"

// The context of the file scan's line handler.
struct file_scan {
	const search_pattern *pattern; // the file pattern, compiled
	struct store *store;
	uint32_t other_criteria;
	const lines_checked *checked; // what the finder learnt, or null
};

// Lines handed to file_scan_line so far; numbers the plist file's lines.
extern uint32_t file_scan_lines;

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

// Line handler for the plist file; context is the file_scan.
// Dies: 65 (EX_DATAERR) on a line without "|" or an id missing from the index.
void file_scan_line(char *line, void *scan);

// Hands every line of plist through the checks of file_scan_line, running
// the scan's pattern only on the lines that hold its fixed text, and not at
// all when it matches every line; the result is file_scan_line's.
// Dies: as file_scan_line and read_lines.
void file_scan_stream(file_scan *scan, FILE *plist);
