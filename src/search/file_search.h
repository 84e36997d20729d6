// The file search through the store's search index: the pattern's required
// texts (pattern/required.h) name the blocks of the plist that can hold a
// match, and only those are scanned (file_scan_ranges); the lines read are
// decided as the whole scan decides them. A pattern that requires no text
// the index can look up, a store without the index, or an index that does
// not check out against the plist (its sizes, its checksums, or the bytes of
// a block it names) is scanned whole (file_scan_run): the index never
// changes a result.
#pragma once

#include <sys/types.h>

#include <stdint.h>

#include "search/file_scan.h"

// Scans the plist of size bytes open at fd for the scan's pattern as
// file_scan_run does, through the store's search index when it has one
// (search_fd) and the pattern allows.
// Dies: as file_scan_run.
void file_search_run(const file_scan *scan, int fd, off_t size);

// Whether the last file_search_run read the plist through the index: for
// the tests.
extern bool file_search_indexed;
