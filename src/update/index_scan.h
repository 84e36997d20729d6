// The first pass over the INDEX file: how many ports it names and which of
// its lines share a port directory, so that the update can report progress
// against the whole and run one show-plist for all the lines of one path.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct index_scan {
	size_t nlines;	    // port lines: the non-empty lines
	uint32_t *path_no;  // per port line, the number of its path
	uint32_t *per_path; // per path number, the lines that have it
	size_t npaths;	    // distinct paths
	size_t *path_at;    // per port line, its path's offset in paths
	char *paths;	    // every port line's path, each ended by a NUL
	size_t paths_len;
	size_t paths_room;
	size_t lines_room;
};

// Reads stream (the INDEX file at path) to its end, fills scan and puts
// the stream back at its start.
// Dies: 74 (EX_IOERR) "ferror()" when reading fails, "fseeko(): %s" with
// path; 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu".
void index_scan_read(index_scan *scan, FILE *stream, const char *path);

// Returns the path of port line k (below nlines).
const char *index_scan_path(const index_scan *scan, size_t k);

// Releases what index_scan_read allocated.
void index_scan_free(index_scan *scan);
