#include <err.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "search/file_scan.h"
#include "search/scan.h"
#include "store/load.h"
#include "support/diag.h"
#include "support/line_id.h"
#include "support/lines.h"
#include "support/options.h"

uint32_t file_scan_lines;

port_record *
file_scan_find_port(const file_scan *scan, uint32_t id)
{
	return store_find_id(&scan->store->ports, id);
}

void
file_scan_damaged(const file_scan *scan)
{
	errx(EX_DATAERR, "corrupted datafile: %s: ``%c'' not found on line %u",
	    scan->store->paths.store_plist, '|', file_scan_lines);
}

// Counts the line and returns its first "|".
// Dies: 65 (EX_DATAERR) when it has none.
static char *
count_line(const file_scan *scan, char *line)
{
	char *bar;

	file_scan_lines++;
	if ((bar = strchr(line, '|')) == nullptr)
		file_scan_damaged(scan);
	return bar;
}

// Ends the line's id at bar and returns the record it names.
// Dies: 65 (EX_DATAERR) when the index has no such record.
static port_record *
line_port(const file_scan *scan, char *line, char *bar)
{
	port_record *record;

	*bar = '\0';
	uint32_t id = read_line_id(line, bar, nullptr);
	if ((record = file_scan_find_port(scan, id)) == nullptr)
		file_scan_missing_port(id);
	return record;
}

void
file_scan_missing_port(uint32_t id)
{
	errx(EX_DATAERR,
	    "corrupted database: port with id %u exists in plist file "
	    "but not found in index file",
	    id);
}

void
file_scan_collect(const file_scan *scan, port_record *record, const char *file)
{
	// A port that met none of the other criteria will never be printed.
	if (scan->other_criteria != 0 && record->match == 0)
		return;
	if (!(record->match & CRIT_FILE)) {
		string_list_init(&record->files, 2);
		record->match |= CRIT_FILE;
	}
	string_list_add(&record->files, file, strlen(file) + 1);
}

void
file_scan_line(char *line, void *context)
{
	file_scan *scan = static_cast<file_scan *>(context);
	char *bar = count_line(scan, line);

	if (!compiled_pattern_matches(
		&scan->pattern->re, bar + 1, strlen(bar + 1)))
		return;
	file_scan_collect(scan, line_port(scan, line, bar), bar + 1);
}

// Counts the line that ends at nl (a newline) and returns its first "|",
// which in a sound store follows the digits of the id at once.
// Dies: 65 (EX_DATAERR) when the line, cut at a NUL, has none.
static char *
count_run_line(const file_scan *scan, char *line, char *nl)
{
	char *bar = line;

	file_scan_lines++;
	while (*bar >= '0' && *bar <= '9')
		bar++;
	if (*bar == '|')
		return bar;
	*nl = '\0';
	if ((bar = strchr(line, '|')) == nullptr)
		file_scan_damaged(scan);
	return bar;
}

// Handler for the runs of plist lines that cannot match: only counted and
// checked.
// Dies: as count_run_line.
static void
file_scan_other_lines(char *lines, size_t length, void *context)
{
	const file_scan *scan = static_cast<file_scan *>(context);
	char *end = lines + length, *nl;
	size_t count;

	// The finder checked these lines on its way when it could.
	if (scan->checked != nullptr && scan->checked->sound) {
		file_scan_lines += static_cast<uint32_t>(scan->checked->lines);
		return;
	}
	if (lines_open_with_ids(lines, length, &count)) {
		file_scan_lines += static_cast<uint32_t>(count);
		return;
	}
	// Some line is damaged or has an id of other characters.
	for (char *line = lines; line < end; line = nl + 1) {
		nl = static_cast<char *>(memchr(line, '\n', end - line));
		count_run_line(scan, line, nl);
	}
}

// A longer id text is looked up every time.
static constexpr size_t ID_TEXT_SIZE = 24;

// A file scan whose pattern matches every line, with the last id looked up:
// a port's lines are stored together, so most lines name the port of the
// line before.
struct every_line_scan {
	file_scan *scan;
	char id_text[ID_TEXT_SIZE];
	size_t id_length; // 0: nothing to reuse
	port_record *record;
};

// Handler for the runs of plist lines when the pattern matches every line:
// collects without asking regexec.
// Dies: as count_run_line and line_port.
static void
file_scan_every_line(char *lines, size_t length, void *context)
{
	every_line_scan *every = static_cast<every_line_scan *>(context);
	const file_scan *scan = every->scan;
	char *end = lines + length, *nl;

	for (char *line = lines; line < end; line = nl + 1) {
		nl = static_cast<char *>(memchr(line, '\n', end - line));
		char *bar = count_run_line(scan, line, nl);
		size_t id_length = static_cast<size_t>(bar - line);
		if (id_length == 0 || id_length != every->id_length
		    || memcmp(line, every->id_text, id_length) != 0) {
			every->id_length
			    = id_length < ID_TEXT_SIZE ? id_length : 0;
			memcpy(every->id_text, line, every->id_length);
			every->record = line_port(scan, line, bar);
		}
		if (scan->other_criteria != 0 && every->record->match == 0)
			continue;
		*nl = '\0';
		file_scan_collect(scan, every->record, bar + 1);
	}
}

void
file_scan_stream(file_scan *scan, FILE *plist)
{
	const fixed_text *text = &scan->pattern->text;

	if (scan->pattern->matches_all) {
		every_line_scan every = {scan, {}, 0, nullptr};
		read_lines_found(plist, nullptr, nullptr, nullptr,
		    file_scan_every_line, &every);
		return;
	}
	if (text->length == 0) {
		read_lines(plist, file_scan_line, scan);
		return;
	}
	lines_checked checked;
	checked_find find = {text, &checked};
	scan->checked = &checked;
	read_lines_found(plist, fixed_text_find_checked, &find, file_scan_line,
	    file_scan_other_lines, scan);
	scan->checked = nullptr;
}
