#include <sys/stat.h>

#include <err.h>
#include <regex.h>
#include <stdio.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include <array>

#include "search/file_scan.h"
#include "search/file_search.h"
#include "search/match.h"
#include "search/scan.h"
#include "store/load.h"
#include "support/diag.h"

// An INDEX-field criterion: its bit, its pattern and the record fields it
// tests, in order; the list of fields ends at the first null member.
struct field_criterion {
	uint32_t bit;
	const char *search_options::*pattern;
	char *port_record::*fields[CRITERION_FIELDS];
};

static constexpr int NFIELD_CRITERIA = FIELD_CRITERIA;

// The field criteria of the field table in bit order, which is the order
// they are tested in: a criterion of one field tests its own.
static constexpr std::array<field_criterion, NFIELD_CRITERIA> field_criteria
    = [] {
	      std::array<field_criterion, NFIELD_CRITERIA> all {};
	      for (int i = 0; i < NFIELD_CRITERIA; i++) {
		      const field_row &row = *criterion_rows[i];
		      field_criterion &crit = all[i];
		      crit.bit = criterion_bit(i);
		      crit.pattern = row.pattern;
		      if (row.tests[0] == nullptr)
			      crit.fields[0] = row.member;
		      else
			      for (int f = 0; f < CRITERION_FIELDS; f++)
				      crit.fields[f] = row.tests[f];
	      }
	      return all;
      }();

// The order the field patterns are compiled in: the table's, the late ones
// (dep) after all others, so that of two bad patterns the -w one is
// reported before the -D one.
static constexpr std::array<int, NFIELD_CRITERIA> compile_order = [] {
	std::array<int, NFIELD_CRITERIA> order {};
	int n = 0;
	for (bool late : {false, true}) {
		for (int i = 0; i < NFIELD_CRITERIA; i++) {
			if (criterion_rows[i]->late == late)
				order[n++] = i;
		}
	}
	return order;
}();

void
search_patterns_init(search_patterns *patterns, const search_options *opts)
{
	patterns->criteria = opts->criteria;
	for (int i = 0; i < NFIELD_CRITERIA; i++) {
		patterns->fields[i].compiled = 0;
		if (opts->criteria & field_criteria[i].bit)
			search_pattern_init(&patterns->fields[i],
			    opts->*field_criteria[i].pattern,
			    opts->icase_fields);
	}
	patterns->file.compiled = 0;
	if (opts->criteria & CRIT_FILE)
		search_pattern_init(
		    &patterns->file, opts->file_pattern, opts->icase_files);
}

void
search_patterns_free(search_patterns *patterns)
{
	for (search_pattern &pattern : patterns->fields)
		search_pattern_free(&pattern);
	search_pattern_free(&patterns->file);
}

// Returns 1 when the patterns have the field criterion of index i.
static int
given(const search_patterns *patterns, int i)
{
	return (patterns->criteria & field_criteria[i].bit) != 0;
}

// An index_line_filter that takes every line.
static int
every_line(const char *, size_t, const void *)
{
	return 1;
}

index_line_filter
port_filter_init(port_filter *filter, const search_patterns *patterns)
{
	int ngiven = 0;

	filter->ntexts = 0;
	for (int i = 0; i < NFIELD_CRITERIA; i++) {
		if (!given(patterns, i))
			continue;
		ngiven++;
		const fixed_text *text = &patterns->fields[i].text;
		if (text->length > 0)
			filter->texts[filter->ntexts++] = text;
	}
	if (ngiven == 0)
		return nullptr;
	return filter->ntexts > 0 ? port_filter_holds : every_line;
}

int
port_filter_holds(const char *line, size_t length, const void *context)
{
	const port_filter *filter = static_cast<const port_filter *>(context);

	for (int i = 0; i < filter->ntexts; i++) {
		if (fixed_text_find(line, length, filter->texts[i]) == nullptr)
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
field_matches(const compiled_pattern *re, const fixed_text *text,
    const char *value, const char *place)
{
	if (text->whole && place != nullptr
	    && compiled_pattern_matches(re, place, strlen(place)))
		return 1;
	return compiled_pattern_matches(re, value, strlen(value));
}

// Returns 1 when any of the criterion's fields of record matches re; a field
// without text, the fixed text of re, is not given to regexec.
static int
criterion_matches(const field_criterion &crit, const compiled_pattern *re,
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
criterion_matches_in_line(const field_criterion &crit,
    const compiled_pattern *re, const fixed_text *text,
    const port_record *record)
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
match_fields(port_table *ports, const search_patterns *patterns)
{
	int order[NFIELD_CRITERIA], ngiven = 0;

	for (int i = 0; i < NFIELD_CRITERIA; i++) {
		if (given(patterns, i))
			order[ngiven++] = i;
	}
	// Without a field criterion there is nothing to set: a walk of every
	// record would only read them.
	if (ngiven == 0)
		return;
	for (size_t r = 0; r < ports->nrecords; r++) {
		port_record *record = ports->records[r];
		// The lines lie far apart: ask for a later record's first
		// field while this one is tested.
		if (r + MATCH_AHEAD < ports->nrecords && ngiven > 0)
			__builtin_prefetch(ports->records[r + MATCH_AHEAD]
					       ->*field_criteria[order[0]]
					       .fields[0]);
		if (!port_record_parsed(record))
			continue;
		for (int n = 0; n < ngiven; n++) {
			int i = order[n];
			const field_criterion &crit = field_criteria[i];
			const search_pattern *pattern = &patterns->fields[i];
			const fixed_text *text = &pattern->text;
			int matches
			    = text->length > 0 && crit.fields[1] != nullptr
			    ? criterion_matches_in_line(
				crit, &pattern->re, text, record)
			    : criterion_matches(
				crit, &pattern->re, text, record);
			if (matches)
				record->match |= crit.bit;
		}
	}
}

// Scans the store's plist file, opened with the index or now, for pattern
// into hits, which keep the plist open to read the names back; other is the
// criteria besides the file one.
// Dies: as fopen_or_die, file_scan_run and fclose_or_die; 71 (EX_OSERR)
// "fstat(): %s", "dup(): %s".
static void
scan_files(store *store, const search_pattern *pattern, uint32_t other,
    file_hits *hits)
{
	file_scan scan = {pattern, store, other, hits};
	const char *path = store->paths.store_plist;

	// The plist opened with the index, when it was: of the same store.
	if (store->plist_fd != -1) {
		file_search_run(&scan, store->plist_fd, store->plist_size);
		hits->fd = store->plist_fd;
		store->plist_fd = -1;
		return;
	}
	FILE *plist = fopen_or_die(path, "r");
	struct stat st;
	if (fstat(fileno(plist), &st) == -1)
		err(EX_OSERR, "fstat(): %s", path);
	file_scan_run(&scan, fileno(plist), st.st_size);
	if ((hits->fd = dup(fileno(plist))) == -1)
		err(EX_OSERR, "dup(): %s", path);
	fclose_or_die(plist, path);
}

void
match_ports(store *store, search_patterns *patterns, file_hits *hits)
{
	for (int i : compile_order) {
		if (given(patterns, i))
			search_pattern_compile(&patterns->fields[i]);
	}
	match_fields(&store->ports, patterns);
	if (patterns->criteria & CRIT_FILE) {
		search_pattern_compile(&patterns->file);
		scan_files(store, &patterns->file,
		    patterns->criteria & ~CRIT_FILE, hits);
	}
	store_parse_matched(store, patterns->criteria);
}
