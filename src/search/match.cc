#include <sys/stat.h>

#include <err.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include <iterator>

#include "search/match.h"
#include "search/pattern_depth.h"
#include "search/parts.h"
#include "search/scan.h"
#include "store/load.h"
#include "support/diag.h"
#include "support/line_id.h"
#include "support/lines.h"

uint32_t file_scan_lines;

// The most record fields one criterion tests (-k).
static constexpr int CRITERION_FIELDS = 7;

// An INDEX-field criterion: its bit, its pattern and the record fields it
// tests, in order; the list of fields ends at the first null member.
struct field_criterion {
	uint32_t bit;
	const char *search_options::*pattern;
	char *port_record::*fields[CRITERION_FIELDS];
};

// The field criteria in bit order, which is the order they are tested in.
static constexpr field_criterion field_criteria[] = {
    {CRIT_NAME, &search_options::name, {&port_record::name}},
    {CRIT_KEY, &search_options::key,
	{&port_record::name, &port_record::comment, &port_record::fdep,
	    &port_record::edep, &port_record::pdep, &port_record::bdep,
	    &port_record::rdep}},
    {CRIT_PATH, &search_options::path, {&port_record::path}},
    {CRIT_INFO, &search_options::info, {&port_record::comment}},
    {CRIT_MAINT, &search_options::maint, {&port_record::maint}},
    {CRIT_CAT, &search_options::cat, {&port_record::categories}},
    {CRIT_FDEP, &search_options::fdep, {&port_record::fdep}},
    {CRIT_EDEP, &search_options::edep, {&port_record::edep}},
    {CRIT_PDEP, &search_options::pdep, {&port_record::pdep}},
    {CRIT_BDEP, &search_options::bdep, {&port_record::bdep}},
    {CRIT_RDEP, &search_options::rdep, {&port_record::rdep}},
    {CRIT_DEP, &search_options::dep, {&port_record::bdep, &port_record::rdep}},
    {CRIT_WWW, &search_options::www, {&port_record::www}},
};

static constexpr int NFIELD_CRITERIA = std::size(field_criteria);

// The order the field patterns are compiled in: www comes before dep, so of
// two bad patterns the -w one is reported.
static constexpr uint32_t compile_order[] = {CRIT_NAME, CRIT_KEY, CRIT_PATH,
    CRIT_INFO, CRIT_MAINT, CRIT_CAT, CRIT_FDEP, CRIT_EDEP, CRIT_PDEP, CRIT_BDEP,
    CRIT_RDEP, CRIT_WWW, CRIT_DEP};
static_assert(std::size(compile_order) == NFIELD_CRITERIA);

// Returns the index in field_criteria of the criterion with bit.
static constexpr int
criterion_index(uint32_t bit)
{
	int i = 0;

	while (field_criteria[i].bit != bit)
		i++;
	return i;
}

// The compiled pattern of every given field criterion, indexed as
// field_criteria.
struct field_patterns {
	regex_t compiled[NFIELD_CRITERIA];
	fixed_text texts[NFIELD_CRITERIA]; // what every match of each holds
	int given[NFIELD_CRITERIA]; // indexes of the given criteria, bit order
	int ngiven;
};

void
regcomp_or_die(regex_t *compiled, const char *pattern, int flags)
{
	char message[1024];
	int error;

	// Deeper patterns would overflow the library's stack as it compiles.
	if (pattern_depth(pattern) > MAX_PATTERN_DEPTH)
		errx(EX_DATAERR, "\"%s\": nested more than %zu levels deep",
		    pattern, MAX_PATTERN_DEPTH);
	if ((error = regcomp(compiled, pattern, flags)) == 0)
		return;
	regerror(error, compiled, message, sizeof(message));
	errx(EX_DATAERR, "\"%s\": %s", pattern, message);
}

// Compiles the pattern of every given field criterion in compile order.
// Dies: 65 (EX_DATAERR) at the first pattern that does not compile.
static void
compile_field_patterns(field_patterns *patterns, const search_options *opts)
{
	int flags = REG_EXTENDED | REG_NOSUB;

	if (opts->icase_fields)
		flags |= REG_ICASE;
	for (uint32_t bit : compile_order) {
		int i = criterion_index(bit);
		const field_criterion &crit = field_criteria[i];
		if (opts->criteria & crit.bit) {
			regcomp_or_die(
			    &patterns->compiled[i], opts->*crit.pattern, flags);
			fixed_text_extract(&patterns->texts[i],
			    opts->*crit.pattern, opts->icase_fields);
		}
	}
	patterns->ngiven = 0;
	for (int i = 0; i < NFIELD_CRITERIA; i++) {
		if (opts->criteria & field_criteria[i].bit)
			patterns->given[patterns->ngiven++] = i;
	}
}

static void
free_field_patterns(field_patterns *patterns)
{
	for (int n = 0; n < patterns->ngiven; n++)
		regfree(&patterns->compiled[patterns->given[n]]);
}

static_assert(NFIELD_CRITERIA <= std::size(port_filter {}.texts));

// An index_line_filter that takes every line.
static int
every_line(const char *, size_t, const void *)
{
	return 1;
}

index_line_filter
port_filter_init(port_filter *filter, const search_options *opts)
{
	int given = 0;

	filter->ntexts = 0;
	for (const field_criterion &crit : field_criteria) {
		if (!(opts->criteria & crit.bit))
			continue;
		given++;
		fixed_text *text = &filter->texts[filter->ntexts];
		fixed_text_extract(
		    text, opts->*crit.pattern, opts->icase_fields);
		if (text->length > 0)
			filter->ntexts++;
	}
	if (given == 0)
		return nullptr;
	return filter->ntexts > 0 ? port_filter_holds : every_line;
}

int
port_filter_holds(const char *line, size_t length, const void *context)
{
	const port_filter *filter = static_cast<const port_filter *>(context);

	for (int i = 0; i < filter->ntexts; i++) {
		if (fixed_text_find(line, length, &filter->texts[i]) == nullptr)
			return 0;
	}
	return 1;
}

// Returns 1 when re matches value, which holds re's fixed text at place
// (null: not looked for). When the pattern is that text written plainly,
// regexec is first given the rest of value from place, which opens with a
// match: it need not search its way there through a long field. A match
// there is one in value; without one value is asked whole.
static int
field_matches(const regex_t *re, const fixed_text *text, const char *value,
    const char *place)
{
	if (text->whole && place != nullptr
	    && regexec(re, place, 0, nullptr, 0) == 0)
		return 1;
	return regexec(re, value, 0, nullptr, 0) == 0;
}

// Returns 1 when any of the criterion's fields of record matches re; a field
// without text, the fixed text of re, is not given to regexec.
static int
criterion_matches(const field_criterion &crit, const regex_t *re,
    const fixed_text *text, const port_record *record)
{
	for (char *port_record::*field : crit.fields) {
		if (field == nullptr)
			break;
		const char *value = record->*field, *place = nullptr;
		if (text->length > 0
		    && (place = fixed_text_find(value, strlen(value), text))
			== nullptr)
			continue;
		if (field_matches(re, text, value, place))
			return 1;
	}
	return 0;
}

// Like criterion_matches for a criterion of several fields whose pattern has
// a fixed text. The fields lie in the record's line in line order, each
// ended by a NUL, and the text holds no NUL: one search from the first of
// the fields to the end of the last finds the text's first place in them, if
// any. A field that begins before that place holds the text only when the
// place lies in it (the holder); one that begins behind it is searched on
// its own.
static int
criterion_matches_in_line(const field_criterion &crit, const regex_t *re,
    const fixed_text *text, const port_record *record)
{
	const char *first = record->*crit.fields[0], *last = first;

	for (char *port_record::*field : crit.fields) {
		if (field == nullptr)
			break;
		const char *value = record->*field;
		if (value < first)
			first = value;
		if (value > last)
			last = value;
	}
	const char *end = last + strlen(last);
	const char *place
	    = fixed_text_find(first, static_cast<size_t>(end - first), text);
	if (place == nullptr)
		return 0;
	// The field that holds place, if one of the criterion's does.
	const char *holder = nullptr;
	for (char *port_record::*field : crit.fields) {
		if (field == nullptr)
			break;
		const char *value = record->*field;
		if (value <= place && (holder == nullptr || value > holder))
			holder = value;
	}
	// Which field matches does not matter: the holder is tried first.
	if (memchr(holder, '\0', static_cast<size_t>(place - holder)) == nullptr
	    && field_matches(re, text, holder, place))
		return 1;
	for (char *port_record::*field : crit.fields) {
		if (field == nullptr)
			break;
		const char *value = record->*field, *found;
		if (value <= place
		    || (found = fixed_text_find(value, strlen(value), text))
			== nullptr)
			continue;
		if (field_matches(re, text, value, found))
			return 1;
	}
	return 0;
}

// How many records ahead match_fields asks for a field's text.
static constexpr size_t MATCH_AHEAD = 8;

// Sets in every record's match word the bits of the field criteria it meets.
static void
match_fields(port_table *ports, const field_patterns *patterns)
{
	for (size_t r = 0; r < ports->nrecords; r++) {
		port_record *record = ports->records[r];
		// The lines lie far apart: ask for a later record's first
		// field while this one is tested.
		if (r + MATCH_AHEAD < ports->nrecords && patterns->ngiven > 0)
			__builtin_prefetch(
			    ports->records[r + MATCH_AHEAD]
				->*field_criteria[patterns->given[0]]
				.fields[0]);
		if (!port_record_parsed(record))
			continue;
		for (int n = 0; n < patterns->ngiven; n++) {
			int i = patterns->given[n];
			const field_criterion &crit = field_criteria[i];
			const fixed_text *text = &patterns->texts[i];
			int matches
			    = text->length > 0 && crit.fields[1] != nullptr
			    ? criterion_matches_in_line(
				crit, &patterns->compiled[i], text, record)
			    : criterion_matches(
				crit, &patterns->compiled[i], text, record);
			if (matches)
				record->match |= crit.bit;
		}
	}
}

// Streams the live plist file through file_scan_stream.
// Dies: as regcomp_or_die, fopen_or_die, file_scan_stream and fclose_or_die.
static void
scan_files(store *store, const search_options *opts)
{
	file_scan scan;
	int flags = REG_EXTENDED | REG_NOSUB;
	const char *path = store->paths.store_plist;

	if (opts->icase_files)
		flags |= REG_ICASE;
	scan.store = store;
	scan.other_criteria = opts->criteria & ~CRIT_FILE;
	scan.checked = nullptr;
	regcomp_or_die(&scan.file_re, opts->file_pattern, flags);
	// The plist opened with the index, when it was: of the same store.
	FILE *plist = store->plist_fd != -1 ? fdopen(store->plist_fd, "r")
					    : fopen_or_die(path, "r");
	if (plist == nullptr)
		err(EX_OSERR, "fdopen(): %s", path);
	store->plist_fd = -1;
	struct stat st;
	// A large plist is scanned in parts side by side; -L's scan, which
	// asks no regexec, is bound by reading the file anyway.
	if (!pattern_matches_all(opts->file_pattern)
	    && fstat(fileno(plist), &st) == 0 && file_scan_in_parts(st.st_size))
		file_scan_parts(
		    &scan, plist, opts->file_pattern, opts->icase_files);
	else
		file_scan_stream(
		    &scan, plist, opts->file_pattern, opts->icase_files);
	fclose_or_die(plist, path);
	regfree(&scan.file_re);
}

void
match_ports(store *store, const search_options *opts)
{
	field_patterns patterns;

	compile_field_patterns(&patterns, opts);
	match_fields(&store->ports, &patterns);
	if (opts->criteria & CRIT_FILE)
		scan_files(store, opts);
	free_field_patterns(&patterns);
	for (size_t r = 0; r < store->ports.nrecords; r++) {
		port_record *record = store->ports.records[r];
		if (record->match == opts->criteria)
			store_parse_port(store, record);
	}
}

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

	if (regexec(&scan->file_re, bar + 1, 0, nullptr, 0) != 0)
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
file_scan_stream(file_scan *scan, FILE *plist, const char *pattern, int icase)
{
	fixed_text text;

	if (pattern_matches_all(pattern)) {
		every_line_scan every = {scan, {}, 0, nullptr};
		read_lines_found(plist, nullptr, nullptr, nullptr,
		    file_scan_every_line, &every);
		return;
	}
	fixed_text_extract(&text, pattern, icase);
	if (text.length == 0) {
		read_lines(plist, file_scan_line, scan);
		return;
	}
	lines_checked checked;
	checked_find find = {&text, &checked};
	scan->checked = &checked;
	read_lines_found(plist, fixed_text_find_checked, &find, file_scan_line,
	    file_scan_other_lines, scan);
	scan->checked = nullptr;
}
