#include <sys/stat.h>

#include <err.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "search/parts.h"
#include "search/scan.h"
#include "support/diag.h"
#include "support/line_id.h"
#include "support/lines.h"
#include "support/threads.h"

size_t scan_part_bytes = 8 * 1024 * 1024;
int scan_threads = 0;

// How much of a part a thread reads at once.
static constexpr size_t PART_BLOCK = 128 * 1024;

// A matching file of a part: its port and where its name lies in the
// part's names.
struct part_match {
	port_record *record;
	size_t name_at;
};

// One part of the plist file, from offset begin to end (both line starts,
// or the file's end), and what its scan found.
struct scan_part {
	const file_scan *scan;
	const fixed_text *text; // what every match holds, or null
	int fd;
	off_t begin;
	off_t end;
	compiled_pattern re;
	lines_checked checked;
	uint32_t lines; // lines counted, up to and with a bad one
	int damaged;	// the last line counted has no "|"
	int missing;	// a matching line's id, missing_id, names no port
	uint32_t missing_id;
	int stop; // a bad line ended the read
	part_match *matches;
	size_t nmatches;
	size_t match_room;
	char *names;
	size_t names_used;
	size_t names_room;
};

int
file_scan_in_parts(off_t size)
{
	return worker_threads(scan_threads) > 1
	    && size >= static_cast<off_t>(2 * scan_part_bytes);
}

// Keeps a copy of the matching file of record.
// Dies: 71 (EX_OSERR) "realloc(): %u".
static void
keep_match(scan_part *part, port_record *record, const char *file)
{
	size_t size = strlen(file) + 1;

	if (part->nmatches == part->match_room) {
		part->match_room
		    = part->match_room > 0 ? part->match_room * 2 : 64;
		size_t bytes = part->match_room * sizeof(part_match);
		part->matches = static_cast<part_match *>(
		    realloc_or_die(part->matches, bytes));
	}
	if (part->names_room - part->names_used < size) {
		while (part->names_room - part->names_used < size)
			part->names_room = part->names_room > 0
			    ? part->names_room * 2
			    : 4096;
		part->names = static_cast<char *>(
		    realloc_or_die(part->names, part->names_room));
	}
	memcpy(part->names + part->names_used, file, size);
	part->matches[part->nmatches++] = {record, part->names_used};
	part->names_used += size;
}

// Takes one line that may match, ended by a NUL, as file_scan_line takes
// it; returns 0 when it is bad, which ends the part's scan.
static int
take_line(scan_part *part, char *line)
{
	const file_scan *scan = part->scan;
	char *bar;

	part->lines++;
	if ((bar = strchr(line, '|')) == nullptr) {
		part->damaged = 1;
		return 0;
	}
	if (!compiled_pattern_matches(&part->re, bar + 1, strlen(bar + 1)))
		return 1;
	*bar = '\0';
	uint32_t id = read_line_id(line, bar, nullptr);
	port_record *record = file_scan_find_port(scan, id);
	if (record == nullptr) {
		part->missing = 1;
		part->missing_id = id;
		return 0;
	}
	// A port that met none of the other criteria will never be printed.
	if (scan->other_criteria == 0 || record->match != 0)
		keep_match(part, record, bar + 1);
	return 1;
}

// Takes a run of whole lines that cannot match, each ended by its newline:
// they are counted and checked, those the finder checked on its way at
// once; returns 0 at a line without "|", which is counted last.
static int
take_run(scan_part *part, char *run, size_t length)
{
	char *end = run + length, *nl;

	if (part->checked.sound) {
		part->lines += static_cast<uint32_t>(part->checked.lines);
		return 1;
	}
	for (char *line = run; line < end; line = nl + 1) {
		nl = static_cast<char *>(memchr(line, '\n', end - line));
		part->lines++;
		char *bar = line;
		while (*bar >= '0' && *bar <= '9')
			bar++;
		if (*bar == '|')
			continue;
		// The line as the line reader gives it: cut at a NUL.
		*nl = '\0';
		if (strchr(line, '|') == nullptr) {
			part->damaged = 1;
			return 0;
		}
	}
	return 1;
}

// take_line as a line_handler: a bad line ends the part's read.
static void
found_line(char *line, void *context)
{
	scan_part *part = static_cast<scan_part *>(context);

	part->stop = !take_line(part, line);
}

// take_run as a lines_handler: a bad line ends the part's read.
static void
other_lines(char *run, size_t length, void *context)
{
	scan_part *part = static_cast<scan_part *>(context);

	part->stop = !take_run(part, run, length);
}

// Scans one part; a thread's start routine.
// Dies: as regcomp_or_die; 71 (EX_OSERR) "malloc(): %u", "realloc(): %u";
// 74 (EX_IOERR) "ferror()".
static void *
scan_part_run(void *context)
{
	scan_part *part = static_cast<scan_part *>(context);
	byte_source range = {nullptr, part->fd, part->begin, part->end};
	checked_find find = {part->text, &part->checked};
	const search_pattern *pattern = part->scan->pattern;

	compiled_pattern_init(&part->re, pattern->source, pattern->flags);
	// Without a fixed text every line may match.
	if (read_range_lines_found(&range, PART_BLOCK,
		part->text != nullptr ? fixed_text_find_checked : nullptr,
		&find, found_line,
		part->text != nullptr ? other_lines : nullptr, part,
		&part->stop)
	    == READ_FAILED)
		errx(EX_IOERR, "ferror()");
	compiled_pattern_free(&part->re);
	return nullptr;
}

// Hands a scanned part's results over in file order: its files to their
// ports, its lines to the line count, and its bad line to the end of the
// program.
// Dies: as file_scan_damaged and file_scan_missing_port.
static void
merge_part(file_scan *scan, scan_part *part)
{
	for (size_t i = 0; i < part->nmatches; i++)
		file_scan_collect(scan, part->matches[i].record,
		    part->names + part->matches[i].name_at);
	file_scan_lines += part->lines;
	if (part->damaged)
		file_scan_damaged(scan);
	if (part->missing)
		file_scan_missing_port(part->missing_id);
	free(part->matches);
	free(part->names);
}

void
file_scan_parts(file_scan *scan, FILE *plist)
{
	int fd = fileno(plist), threads = worker_threads(scan_threads);
	const fixed_text *text = &scan->pattern->text;
	struct stat st;

	if (fstat(fd, &st) == -1) {
		file_scan_stream(scan, plist);
		return;
	}
	off_t size = st.st_size, begin = 0;
	scan_part *parts = static_cast<scan_part *>(
	    alloc_or_die(static_cast<size_t>(threads) * sizeof(scan_part)));

	// Waves of a part for each thread; each wave's results are taken
	// before the next, so that a wave's matches are all that is held
	// besides the ports' lists.
	while (begin < size) {
		file_part cuts[MOST_THREADS];
		int nparts = cut_file_parts(fd, begin, size,
		    static_cast<off_t>(scan_part_bytes), threads, cuts);
		if (nparts == -1)
			errx(EX_IOERR, "ferror()");
		for (int i = 0; i < nparts; i++) {
			scan_part *part = &parts[i];
			memset(part, 0, sizeof(*part));
			part->scan = scan;
			part->text = text->length > 0 ? text : nullptr;
			part->fd = fd;
			part->begin = cuts[i].begin;
			part->end = cuts[i].end;
		}
		begin = cuts[nparts - 1].end;
		run_in_threads(scan_part_run, parts, sizeof(scan_part), nparts);
		for (int i = 0; i < nparts; i++)
			merge_part(scan, &parts[i]);
	}
	free(parts);
}
