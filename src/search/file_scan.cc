#include <err.h>
#include <errno.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "search/file_scan.h"
#include "search/scan.h"
#include "store/load.h"
#include "store/search_index.h"
#include "support/diag.h"
#include "support/line_id.h"
#include "support/options.h"
#include "support/read_at.h"
#include "support/lines.h"
#include "support/read_ahead.h"
#include "support/threads.h"

size_t scan_part_bytes = 8 * 1024 * 1024;
int scan_threads = 0;

// How much of a part a scan reads at once.
static constexpr size_t PART_BLOCK = 128 * 1024;

// A longer id text is looked up every time.
static constexpr size_t ID_TEXT_SIZE = 24;

// A part is read with a finder (of the fixed text, or the automaton for
// runs of lines), which hands over each line it finds and the runs between
// them, or run by run with every line decided. A finder that finds more than
// FOUND_MOST of a WINDOW of lines where a line is cheap to decide (read from
// its end, or by RE2 beside the runs' automaton), or more than
// FOUND_MOST_DEAR where regexec decides it, costs more than it saves: the
// part is then read run by run for BACKOFF windows, and with the finder
// again after them.
static constexpr uint32_t WINDOW = 4096;
static constexpr uint32_t FOUND_MOST = WINDOW / 4;
static constexpr uint32_t FOUND_MOST_DEAR = WINDOW / 4 * 3;
static constexpr uint32_t BACKOFF = 16;

// The pattern as one thread runs it: the scan's own for the first thread,
// a copy compiled by the thread for each other one; and the automaton that
// finds lines that may match in a run of them, made by each thread.
struct scan_worker {
	const compiled_pattern *re; // null until compiled
	compiled_pattern own;
	automaton *lines;
	bool lines_tried;
};

// A matching file of a part: its port's slot and where its name lies in
// the plist.
struct part_match {
	uint64_t at;
	uint32_t length;
	uint32_t slot;
};

// How a part's scan ended.
enum part_end {
	PART_SOUND,   // every line of the part was taken
	PART_DAMAGED, // the last line counted has no "|"
	PART_MISSING, // a matching line's id, missing_id, names no port
	PART_FAILED,  // reading failed with error
	PART_SHORT,   // the file ended before the part: it shrank
	PART_UNSOUND, // a block read does not check out against the index
};

// One part of the plist file, from offset begin to end (both line starts,
// or the file's end), and what its scan found.
struct scan_part {
	const file_scan *scan;
	scan_worker *worker;
	int fd;
	off_t begin;
	off_t end;
	// Or the ranges it reads, when it has them: its line count is then
	// the line number in the file of the last line counted.
	const file_range *ranges;
	size_t nranges;
	bool direct;	// the only part: its files go to their ports at once
	uint32_t lines; // lines counted, up to and with a bad one
	part_end how;
	uint32_t missing_id;
	int error;
	const line_cursor *cursor; // where the part's lines are read from
	off_t cursor_at;	   // the offset in the plist of its bytes' 0
	char *whole; // a checked range read whole, whole_room bytes of room
	size_t whole_room;
	part_match *matches;
	size_t nmatches;
	size_t match_room;
	// The last id looked up: a port's lines are stored together, so most
	// lines name the port of the line before.
	char id_text[ID_TEXT_SIZE];
	size_t id_length; // 0: nothing to reuse
	port_record *record;
	size_t slot; // of record in the port table
};

// Marks the port at slot as holding a matching file and adds the file, of
// length bytes at offset at in the plist, to its hits.
static void
collect(const file_scan *scan, size_t slot, uint64_t at, size_t length)
{
	scan->store->ports.records[slot]->match |= CRIT_FILE;
	file_hits_add(scan->hits, slot, at, length);
}

// Keeps where the matching file of record lies for the merge, or collects
// it at once in the only part; a port that met none of the other criteria
// will never be printed.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
static void
keep_match(
    scan_part *part, port_record *record, const char *file, size_t length)
{
	if (part->scan->other_criteria != 0 && record->match == 0)
		return;
	const block_reader *reader = &part->cursor->reader;
	uint64_t at = static_cast<uint64_t>(part->cursor_at + reader->held_at)
	    + static_cast<uint64_t>(file - reader->bytes);
	if (part->direct) {
		collect(part->scan, part->slot, at, length);
		return;
	}
	if (part->nmatches == part->match_room) {
		part->match_room
		    = part->match_room > 0 ? part->match_room * 2 : 64;
		size_t bytes = part->match_room * sizeof(part_match);
		part->matches = static_cast<part_match *>(
		    realloc_or_die(part->matches, bytes));
	}
	part->matches[part->nmatches++] = {at, static_cast<uint32_t>(length),
	    static_cast<uint32_t>(part->slot)};
}

// Counts the line that ends at nl (its newline, or the NUL put there) and
// returns its first "|", which in a sound store follows the digits of the
// id at once; null, the part then damaged, when the line cut at a NUL has
// none.
static char *
line_bar(scan_part *part, char *line, char *nl)
{
	char *bar = line;

	part->lines++;
	while (*bar >= '0' && *bar <= '9')
		bar++;
	if (*bar == '|')
		return bar;
	*nl = '\0';
	if ((bar = strchr(bar, '|')) == nullptr)
		part->how = PART_DAMAGED;
	return bar;
}

// Returns the slot in ports of the record with id, which is there.
static size_t
port_slot(const port_table *ports, uint32_t id)
{
	size_t low = 0, high = ports->nrecords;

	while (high - low > 1) {
		size_t mid = low + (high - low) / 2;
		if (ports->records[mid]->id <= id)
			low = mid;
		else
			high = mid;
	}
	return low;
}

// Returns the record that the id before bar names; null, the part then
// ending at a missing port, when the index has none.
static port_record *
line_port(scan_part *part, const char *line, const char *bar)
{
	size_t id_length = static_cast<size_t>(bar - line);

	if (id_length > 0 && id_length == part->id_length
	    && memcmp(line, part->id_text, id_length) == 0)
		return part->record;
	uint32_t id = read_line_id(line, bar, nullptr);
	const port_table *ports = &part->scan->store->ports;
	port_record *record = store_find_id(ports, id);
	if (record == nullptr) {
		part->how = PART_MISSING;
		part->missing_id = id;
		return nullptr;
	}
	part->id_length = id_length < ID_TEXT_SIZE ? id_length : 0;
	memcpy(part->id_text, line, part->id_length);
	part->record = record;
	part->slot = port_slot(ports, id);
	return record;
}

// Takes one line that may match, which ends at nl (its newline or the NUL
// put there), and keeps its file when it matches; returns false when the
// line is bad, which ends the part's scan.
static bool
take_line(scan_part *part, char *line, char *nl)
{
	const search_pattern *pattern = part->scan->pattern;
	char *bar = line_bar(part, line, nl);

	if (bar == nullptr)
		return false;
	*nl = '\0';
	// The file ends at the line's first NUL, as it is stored and printed.
	char *file = bar + 1;
	size_t length = static_cast<size_t>(nl - file);
	if (memchr(file, '\0', length) != nullptr)
		length = strlen(file);
	if (!pattern->matches_all
	    && !compiled_pattern_matches(part->worker->re, file, length))
		return true;
	port_record *record = line_port(part, line, bar);
	if (record == nullptr)
		return false;
	keep_match(part, record, file, length);
	return true;
}

// Takes a run of whole lines that cannot match, each ended by its newline:
// they are counted and checked, at once when checked (what the finder
// learnt on its way, or null) or the vector check finds them sound; returns
// false at a line without "|", which is counted last.
static bool
take_run(
    scan_part *part, char *run, size_t length, const lines_checked *checked)
{
	char *end = run + length, *nl;
	size_t count;

	if (checked != nullptr && checked->sound) {
		part->lines += static_cast<uint32_t>(checked->lines);
		return true;
	}
	if (lines_open_with_ids(run, length, &count)) {
		part->lines += static_cast<uint32_t>(count);
		return true;
	}
	// Some line is damaged or has an id of other characters.
	for (char *line = run; line < end; line = nl + 1) {
		nl = static_cast<char *>(memchr(line, '\n', end - line));
		if (line_bar(part, line, nl) == nullptr)
			return false;
	}
	return true;
}

// Takes a run of whole lines one line at a time, each file kept when the
// pattern matches every line or the line matches; returns false at a bad
// line.
static bool
take_each(scan_part *part, char *run, size_t length)
{
	char *end = run + length, *nl;

	for (char *line = run; line < end; line = nl + 1) {
		nl = static_cast<char *>(memchr(line, '\n', end - line));
		if (!take_line(part, line, nl))
			return false;
	}
	return true;
}

// A line_finder that runs the automaton of context over the lines.
static const char *
line_in_run(const char *text, size_t length, const void *context)
{
	return automaton_find(
	    static_cast<const automaton *>(context), text, length);
}

// How a part is read: with its finder, or line by line, and what the
// window so far found.
struct scan_way {
	line_finder finder;  // null: line by line only
	uint32_t found_most; // FOUND_MOST or FOUND_MOST_DEAR
	bool each;	     // line by line for now
	uint32_t from;	     // the part's line count where the window began
	uint32_t found;	     // lines found in the window
};

// Counts the piece just taken, a found line when found, and returns the
// finder for the next piece (null: line by line), the part having counted
// lines.
static line_finder
next_finder(scan_way *way, uint32_t lines, bool found)
{
	if (way->finder == nullptr)
		return nullptr;
	way->found += found;
	if (lines - way->from >= (way->each ? WINDOW * BACKOFF : WINDOW)) {
		way->each = !way->each && way->found > way->found_most;
		way->from = lines;
		way->found = 0;
	}
	return way->each ? nullptr : way->finder;
}

static bool scan_range(scan_part *part, scan_way *way,
    const void *finder_context, lines_checked *checked, byte_source range);

// Asks the system to read the n ranges ahead.
static void
advise_ranges(int fd, const file_range *ranges, size_t n)
{
	read_ahead ahead;

	read_ahead_open(&ahead, fd);
	for (size_t i = 0; i < n; i++)
		read_ahead_add(&ahead, ranges[i].begin, ranges[i].end);
	read_ahead_close(&ahead);
}

// Reads the bytes of range whole into the part's room; false, the part's
// end told, when the file ends before the range or reading fails.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
static bool
read_whole(scan_part *part, const file_range &range)
{
	size_t length = static_cast<size_t>(range.end - range.begin);

	if (length > part->whole_room) {
		free(part->whole);
		part->whole = static_cast<char *>(alloc_or_die(length));
		part->whole_room = length;
	}
	ssize_t got = read_at(part->fd, part->whole, length, range.begin);
	if (got == static_cast<ssize_t>(length))
		return true;
	part->how = got == -1 ? PART_FAILED : PART_SHORT;
	part->error = errno;
	return false;
}

// Reads range whole into the part's room and checks each of its blocks
// against the index; false, the part's end told, when the file ends before
// the range, reading fails or a block does not check out.
// Dies: 71 (EX_OSERR) "malloc(): %zu".
static bool
read_checked(scan_part *part, const file_range &range)
{
	const search_index *index = part->scan->checked;

	if (!read_whole(part, range))
		return false;
	for (uint32_t b = range.first_block;
	     index->blocks[b].begin < static_cast<uint64_t>(range.end); b++) {
		if (!search_index_block_sound(index, b,
			part->whole + (index->blocks[b].begin - range.begin))) {
			part->how = PART_UNSOUND;
			return false;
		}
	}
	return true;
}

// Scans one part up to its end or its first bad line; a thread's start
// routine.
// Dies: as regcomp_or_die; 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu".
static void *
scan_part_run(void *context)
{
	scan_part *part = static_cast<scan_part *>(context);
	const search_pattern *pattern = part->scan->pattern;
	const fixed_text *text = &pattern->text;
	lines_checked checked;
	checked_find find = {text, &checked};
	scan_worker *worker = part->worker;

	if (!pattern->matches_all && worker->re == nullptr) {
		compiled_pattern_init(&worker->own, &pattern->tree);
		worker->re = &worker->own;
	}
	const compiled_pattern *re = worker->re;
	// Without a fixed text, runs are searched by an automaton where a line
	// is not decided from its end, which costs less, or by regexec.
	if (!pattern->matches_all && text->length == 0 && re->tail == nullptr
	    && re->fast != nullptr && !worker->lines_tried) {
		worker->lines = automaton_new_lines(&pattern->tree);
		worker->lines_tried = true;
	}
	scan_way way = {};
	const void *finder_context = &find;
	if (pattern->matches_all) {
		way.finder = nullptr;
	} else if (text->length > 0) {
		way.finder = fixed_text_find_checked;
	} else if (worker->lines != nullptr) {
		way.finder = line_in_run;
		finder_context = worker->lines;
	}
	way.found_most = way.finder == line_in_run
		|| (re != nullptr && re->tail != nullptr)
	    ? FOUND_MOST
	    : FOUND_MOST_DEAR;
	file_range whole = {part->begin, part->end, 0};
	const file_range *ranges = part->nranges > 0 ? part->ranges : &whole;
	size_t nranges = part->nranges > 0 ? part->nranges : 1;
	bool sound = true;
	if (part->scan->checked != nullptr)
		advise_ranges(part->fd, ranges, nranges);
	for (size_t r = 0; r < nranges && sound; r++) {
		if (part->nranges > 0)
			part->lines
			    = static_cast<uint32_t>(ranges[r].first_line);
		byte_source source = {
		    nullptr, part->fd, ranges[r].begin, ranges[r].end, nullptr};
		part->cursor_at = 0;
		// A checked range is scanned from its bytes read and checked.
		if (part->scan->checked != nullptr) {
			if (!read_checked(part, ranges[r]))
				break;
			source = {nullptr, -1, 0,
			    ranges[r].end - ranges[r].begin, part->whole};
			part->cursor_at = ranges[r].begin;
		}
		sound
		    = scan_range(part, &way, finder_context, &checked, source);
	}
	free(part->whole);
	return nullptr;
}

// Scans the bytes of range for part, the way way, up to their end or a bad
// line; returns false at a bad line or a failed read.
static bool
scan_range(scan_part *part, scan_way *way_, const void *finder_context,
    lines_checked *checked_, byte_source range)
{
	scan_way &way = *way_;
	lines_checked &checked = *checked_;
	scan_worker *worker = part->worker;
	line_finder finder = way.finder;
	line_cursor cursor;
	line_cursor_open(&cursor, &range, PART_BLOCK);
	part->cursor = &cursor;
	char *bytes;
	size_t length;
	bool sound = true;
	while (sound) {
		line_piece piece = line_cursor_next(
		    &cursor, finder, finder_context, &bytes, &length);
		if (piece == LINES_END)
			break;
		if (piece == LINES_FOUND)
			sound = take_line(part, bytes, bytes + length);
		else if (finder == nullptr)
			sound = take_each(part, bytes, length);
		else
			sound = take_run(part, bytes, length,
			    finder == fixed_text_find_checked ? &checked
							      : nullptr);
		finder = next_finder(&way, part->lines, piece == LINES_FOUND);
		// An automaton that gave up on a run costs more than
		// reading the lines one by one.
		if (way.finder == line_in_run
		    && automaton_gave_up(worker->lines))
			finder = way.finder = nullptr;
	}
	read_end how = line_cursor_close(&cursor);
	if (how == READ_FAILED) {
		part->how = PART_FAILED;
		part->error = errno;
		sound = false;
	} else if (how == READ_SHORT && part->how == PART_SOUND) {
		part->how = PART_SHORT;
		sound = false;
	}
	return sound;
}

// Hands a scanned part's results over in file order: its files to their
// ports, and its bad line to the end of the program; returns the lines
// counted so far, those before the part's being lines.
// Dies: 65 (EX_DATAERR) at a bad line; 74 (EX_IOERR) "ferror()".
static uint32_t
merge_part(const file_scan *scan, scan_part *part, uint32_t lines)
{
	for (size_t i = 0; i < part->nmatches; i++) {
		const part_match *m = &part->matches[i];
		collect(scan, m->slot, m->at, m->length);
	}
	free(part->matches);
	lines = part->nranges > 0 ? part->lines : lines + part->lines;
	switch (part->how) {
	case PART_SOUND:
		break;
	case PART_DAMAGED:
		errx(EX_DATAERR,
		    "corrupted datafile: %s: ``%c'' not found on line %u",
		    scan->store->paths.store_plist, '|', lines);
	case PART_MISSING:
		errx(EX_DATAERR,
		    "corrupted database: port with id %u exists in plist file "
		    "but not found in index file",
		    part->missing_id);
	case PART_FAILED:
		errno = part->error;
		err(EX_IOERR, "ferror()");
	case PART_SHORT:
		errx(EX_IOERR, "%s: the file shrank during the search",
		    scan->store->paths.store_plist);
	case PART_UNSOUND: // left to the whole scan before a merge
		break;
	}
	return lines;
}

uint32_t
file_scan_run(const file_scan *scan, int fd, off_t size)
{
	// -L's scan, which asks no pattern, is bound by reading the file
	// anyway. Each thread but the first compiles a copy of the pattern:
	// no more threads than copies fit within the patterns' bound.
	int threads = scan->pattern->matches_all
		|| size < static_cast<off_t>(2 * scan_part_bytes)
	    ? 1
	    : search_pattern_copies(
		scan->pattern, worker_threads(scan_threads));
	scan_worker workers[MOST_THREADS] = {};
	scan_part parts[MOST_THREADS];
	uint32_t lines = 0;
	off_t begin = 0;

	workers[0].re = &scan->pattern->re;
	file_hits_start(scan->hits, scan->store->ports.nrecords);
	// Waves of a part for each thread; each wave's results are taken
	// before the next, so that a wave's matches are all that is held
	// besides the ports' lists. The parts are as large as a part may be or
	// smaller, all alike, so that the last wave keeps every thread busy.
	off_t wave_most = static_cast<off_t>(scan_part_bytes) * threads;
	off_t waves = (size + wave_most - 1) / wave_most;
	off_t want
	    = waves > 0 ? (size + waves * threads - 1) / (waves * threads) : 1;
	do {
		file_part cuts[MOST_THREADS] = {{0, size}};
		int nparts = threads == 1
		    ? 1
		    : cut_file_parts(fd, begin, size, want, threads, cuts);
		if (nparts == -1)
			errx(EX_IOERR, "ferror()");
		for (int i = 0; i < nparts; i++) {
			parts[i] = {};
			parts[i].scan = scan;
			parts[i].worker = &workers[i];
			parts[i].fd = fd;
			parts[i].begin = cuts[i].begin;
			parts[i].end = cuts[i].end;
			parts[i].direct = threads == 1;
		}
		begin = cuts[nparts - 1].end;
		if (nparts == 1)
			scan_part_run(&parts[0]);
		else
			run_in_threads(
			    scan_part_run, parts, sizeof(scan_part), nparts);
		for (int i = 0; i < nparts; i++)
			lines = merge_part(scan, &parts[i], lines);
	} while (begin < size);
	for (int i = 0; i < threads; i++) {
		if (i > 0 && workers[i].re != nullptr)
			compiled_pattern_free(&workers[i].own);
		automaton_free(workers[i].lines);
	}
	return lines;
}

bool
file_scan_ranges(
    const file_scan *scan, int fd, const file_range *ranges, size_t n)
{
	off_t bytes = 0;

	for (size_t i = 0; i < n; i++)
		bytes += ranges[i].end - ranges[i].begin;
	int threads = scan->pattern->matches_all
		|| bytes < static_cast<off_t>(2 * scan_part_bytes) || n < 2
	    ? 1
	    : search_pattern_copies(
		scan->pattern, worker_threads(scan_threads));
	if (n == 0) {
		file_hits_start(scan->hits, scan->store->ports.nrecords);
		return true;
	}
	if (static_cast<size_t>(threads) > n)
		threads = static_cast<int>(n);
	scan_worker workers[MOST_THREADS] = {};
	scan_part parts[MOST_THREADS];

	workers[0].re = &scan->pattern->re;
	file_hits_start(scan->hits, scan->store->ports.nrecords);
	// The ranges cut into one run of them for each thread, of about the
	// same bytes.
	size_t next = 0;
	off_t done = 0;
	for (int i = 0; i < threads; i++) {
		size_t from = next;
		off_t want = bytes * (i + 1) / threads;
		while (next < n && (done < want || next == from)
		    && n - next > static_cast<size_t>(threads - i - 1)) {
			done += ranges[next].end - ranges[next].begin;
			next++;
		}
		if (i == threads - 1)
			next = n;
		parts[i] = {};
		parts[i].scan = scan;
		parts[i].worker = &workers[i];
		parts[i].fd = fd;
		parts[i].ranges = ranges + from;
		parts[i].nranges = next - from;
		parts[i].direct = threads == 1;
	}
	if (threads == 1)
		scan_part_run(&parts[0]);
	else
		run_in_threads(
		    scan_part_run, parts, sizeof(scan_part), threads);
	// A block that does not check out leaves the whole search to the
	// scan: what was found goes, and the marks of the files collected at
	// once in the only part.
	bool sound = true;
	for (int i = 0; i < threads; i++)
		sound = sound && parts[i].how != PART_UNSOUND;
	uint32_t counted = 0;
	for (int i = 0; i < threads; i++) {
		if (!sound)
			free(parts[i].matches);
		else if (parts[i].nranges > 0)
			counted = merge_part(scan, &parts[i], counted);
	}
	if (!sound) {
		const port_table *ports = &scan->store->ports;
		for (size_t i = 0; i < ports->nrecords; i++)
			ports->records[i]->match &= ~CRIT_FILE;
	}
	for (int i = 0; i < threads; i++) {
		if (i > 0 && workers[i].re != nullptr)
			compiled_pattern_free(&workers[i].own);
		automaton_free(workers[i].lines);
	}
	return sound;
}
