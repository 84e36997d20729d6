// The file search over a large plist file, cut into parts at line starts
// that threads scan side by side. Each part is scanned as the one-by-one
// scan would scan it, up to its first damaged line or line with an unknown
// id; the parts' results are then taken in file order, so the files
// collected, the line count and the failure at the first bad line are those
// of the scan of the whole file.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "search/file_scan.h"

// How many bytes of the plist a part holds at least, and how many threads
// scan parts (0: one for each processor, at most eight); the tests set
// them small to cut small files.
extern size_t scan_part_bytes;
extern int scan_threads;

// Returns 1 when a plist file of size bytes is worth cutting into parts.
int file_scan_in_parts(off_t size);

// Scans the open plist file as file_scan_stream scans it, in parts read
// with pread. Each thread compiles its own copy of the scan's pattern:
// glibc's regexec holds a lock of the compiled expression while it runs, so
// threads sharing one would take turns.
// Dies: as file_scan_stream; 74 (EX_IOERR) "ferror()" when reading fails.
void file_scan_parts(file_scan *scan, FILE *plist);
