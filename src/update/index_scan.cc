/*
 * Reads an INDEX stream once from its current place and keeps the path of each non-empty line, one
 * after another in a single growing buffer. The lines hold offsets into it, not pointers, since
 * growing may move it. Once all are read, line numbers are sorted by path, which brings equal
 * paths together to be numbered and counted. The sort reaches its scan through a static pointer,
 * so two scans cannot be numbered at once.
 */
#include <err.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "support/diag.h"
#include "support/lines.h"
#include "update/index_scan.h"

// How much of the INDEX file is read at once.
static constexpr size_t SCAN_BLOCK = 64 * 1024;

// Notes the path of one INDEX line, length bytes at line, its second field;
// empty lines name no port. A line that does not parse is counted too: the
// update ends there.
static void
scan_line(index_scan *scan, const char *line, size_t length)
{
	if (length == 0)
		return;
	const char *end = line + length;
	const char *path = static_cast<const char *>(memchr(line, '|', length));
	// Without a "|" the path starts at end, so it comes out empty and the line still takes its
	// entry.
	path = path != nullptr ? path + 1 : end;
	const char *bar = static_cast<const char *>(
	    memchr(path, '|', static_cast<size_t>(end - path)));
	size_t len = static_cast<size_t>((bar != nullptr ? bar : end) - path);
	if (scan->nlines == scan->lines_room) {
		// Room goes 0, 1024, 3072, so the first line allocates too.
		scan->lines_room = scan->lines_room * 2 + 1024;
		scan->path_at = static_cast<size_t *>(realloc_or_die(
		    scan->path_at, scan->lines_room * sizeof(size_t)));
	}
	if (scan->paths_len + len + 1 > scan->paths_room) {
		scan->paths_room = (scan->paths_len + len + 1) * 2;
		scan->paths = static_cast<char *>(
		    realloc_or_die(scan->paths, scan->paths_room));
	}
	memcpy(scan->paths + scan->paths_len, path, len);
	scan->paths[scan->paths_len + len] = '\0';
	scan->path_at[scan->nlines++] = scan->paths_len;
	scan->paths_len += len + 1;
}

// The scan being sorted: qsort passes no context.
static const index_scan *sorting;

static int
by_path(const void *a, const void *b)
{
	size_t x = *static_cast<const size_t *>(a);
	size_t y = *static_cast<const size_t *>(b);
	int c
	    = strcmp(index_scan_path(sorting, x), index_scan_path(sorting, y));
	if (c != 0)
		return c;
	// Equal paths go by line number, as qsort promises no order for ties.
	return x < y ? -1 : x > y;
}

// Numbers the distinct paths and counts the lines of each.
static void
number_paths(index_scan *scan)
{
	size_t n = scan->nlines;
	size_t *order = static_cast<size_t *>(
	    alloc_or_die((n > 0 ? n : 1) * sizeof(size_t)));
	for (size_t k = 0; k < n; k++)
		order[k] = k;
	sorting = scan;
	qsort(order, n, sizeof(size_t), by_path);
	scan->path_no = static_cast<uint32_t *>(
	    alloc_or_die((n > 0 ? n : 1) * sizeof(uint32_t)));
	scan->per_path = static_cast<uint32_t *>(
	    alloc_or_die((n > 0 ? n : 1) * sizeof(uint32_t)));
	scan->npaths = 0;
	for (size_t i = 0; i < n; i++) {
		if (i == 0
		    || strcmp(index_scan_path(scan, order[i - 1]),
			   index_scan_path(scan, order[i]))
			!= 0)
			scan->per_path[scan->npaths++] = 0;
		scan->path_no[order[i]]
		    = static_cast<uint32_t>(scan->npaths - 1);
		scan->per_path[scan->npaths - 1]++;
	}
	free(order);
}

void
index_scan_read(index_scan *scan, FILE *stream, const char *path)
{
	byte_source source = {stream, -1, 0, 0, nullptr};
	line_cursor cursor;
	cursor_line line;

	*scan = index_scan {};
	line_cursor_open(&cursor, &source, SCAN_BLOCK);
	while (line_cursor_line(&cursor, true, &line))
		scan_line(scan, line.bytes, line.length);
	if (line_cursor_close(&cursor) == READ_FAILED)
		err(EX_IOERR, "ferror()");
	if (fseeko(stream, 0, SEEK_SET) == -1)
		err(EX_IOERR, "fseeko(): %s", path);
	clearerr(stream);
	number_paths(scan);
}

const char *
index_scan_path(const index_scan *scan, size_t k)
{
	// Points into paths, so it holds only until the buffer grows or is freed.
	return scan->paths + scan->path_at[k];
}

void
index_scan_free(index_scan *scan)
{
	free(scan->path_no);
	free(scan->per_path);
	free(scan->path_at);
	free(scan->paths);
	*scan = index_scan {};
}
