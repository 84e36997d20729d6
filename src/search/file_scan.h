// The file search: scans the store's plist file for the file pattern, in
// parts side by side when it is large, and collects each matching file in
// its port's list.
//
// The file is cut at line starts into parts (the whole file being the one
// part of a small file or of a single thread), and each part is scanned up
// to its first damaged line or line with an unknown id. The parts' results
// are taken in file order, so the files collected, the line count and the
// failure at the first bad line are those of a scan from start to end.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdint.h>

#include "pattern/pattern.h"
#include "search/file_hits.h"
#include "store/store.h"

// What a file search looks for and where it collects.
struct file_scan {
	const search_pattern *pattern; // the file pattern, compiled
	struct store *store;
	uint32_t other_criteria; // the criteria given besides the file one
	file_hits *hits;	 // where the matching files are collected
	// With ranges: the search index whose blocks they are, each block
	// read whole and checked against its checksum before its lines are.
	const struct search_index *checked = nullptr;
};

// How many bytes of the plist a part holds at least, and how many threads
// scan parts (0: one for each processor, at most eight); the tests set
// them small to cut small files.
extern size_t scan_part_bytes;
extern int scan_threads;

// Scans the size bytes of the plist file open at fd, running the pattern on
// the lines that hold its fixed text and not at all when it matches every
// line, and adds every matching file to its port's list, unless the port
// met none of the other criteria; returns the number of lines. The hits are
// started afresh for the store's ports; the caller keeps fd for them. Each
// thread compiles the pattern (expression and automaton) once, the first using
// the scan's own: glibc's regexec holds a lock of the compiled expression
// while it runs, and the automaton's cache of states is locked as it grows,
// so threads sharing one would take turns. Where the copies would pass the
// bound of compiled patterns (search_pattern_copies), fewer threads scan.
// Dies: 65 (EX_DATAERR) on a line without "|" or a matching line whose id
// is missing from the index; 71 (EX_OSERR) "malloc(): %zu",
// "realloc(): %zu"; 74 (EX_IOERR) "ferror()" when reading fails, "%s: the
// file shrank during the search" when the file ends before size.
uint32_t file_scan_run(const file_scan *scan, int fd, off_t size);

// A range of the plist to scan: the bytes from begin to end, both line
// starts (or the file's end), how many lines stand before it and, for a
// checked scan, the index's block it begins with (it ends with one).
struct file_range {
	off_t begin;
	off_t end;
	uint64_t first_line;
	uint32_t first_block;
};

// Like file_scan_run over the n ranges, in file order, alone: the lines
// outside them are neither read nor checked. A bad line is reported with
// its line number in the file. Returns true; false, with nothing collected
// that the whole scan would not, when a block of a checked scan did not
// check out against the index (the whole file is then to be scanned).
// Dies: as file_scan_run.
bool file_scan_ranges(
    const file_scan *scan, int fd, const file_range *ranges, size_t n);
