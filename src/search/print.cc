#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iterator>

#include "search/print_json.h"
#include "search/fields.h"
#include "search/print.h"
#include "support/out_stage.h"

// Result text goes through a stage to stdout.
static out_stage result;

// The flavors of the store's ports, for origins; null when not loaded.
static const flavor_table *port_flavors;

// Writes the value of the printable field code of record.
static void
put_value(const port_record *record, int code)
{
	out_value value = out_field_value(record, code, port_flavors);
	out_stage_put(&result, value.text.data(), value.text.size());
	if (!value.flavor.empty()) {
		out_stage_put_char(&result, '@');
		out_stage_put(
		    &result, value.flavor.data(), value.flavor.size());
	}
}

static int
is_selected(const port_record *record, const search_options *opts)
{
	return record->match == opts->criteria;
}

static int
is_raw_layout(const search_options *opts)
{
	for (int code : opts->field_codes) {
		if (code == OUT_RAWFILES)
			return 1;
	}
	return 0;
}

// The names of the files found, read back from the plist.
static hit_reader names;

// Prints the selected port at slot's block; returns the number of files
// printed.
static uint32_t
print_block(const port_table *ports, const file_hits *hits, size_t slot,
    const search_options *opts)
{
	const port_record *record = ports->records[slot];
	uint32_t nfiles = 0;

	for (int code : opts->field_codes) {
		if (!out_field_printable(code))
			continue;
		out_stage_put_text(&result, out_field_label(code));
		out_stage_put_char(&result, '\t');
		put_value(record, code);
		out_stage_put_char(&result, '\n');
	}
	if (opts->criteria & CRIT_FILE) {
		out_stage_put_text(&result, "Files:\t");
		for (uint32_t hit = file_hits_first(hits, slot); hit != NO_HIT;
		     hit = file_hits_next(hits, hit)) {
			if (nfiles++ > 0)
				out_stage_put(&result, ", ", 2);
			std::string_view file = hit_reader_name(&names, hit);
			out_stage_put(&result, file.data(), file.size());
		}
		out_stage_put_char(&result, '\n');
	}
	out_stage_put_char(&result, '\n');
	return nfiles;
}

static void
print_normal(
    const port_table *ports, const file_hits *hits, const search_options *opts)
{
	uint32_t nports = 0, nfiles = 0;

	for (size_t r = 0; r < ports->nrecords; r++) {
		if (!is_selected(ports->records[r], opts))
			continue;
		nports++;
		nfiles += print_block(ports, hits, r, opts);
	}
	char summary[64];
	if (opts->criteria & CRIT_FILE)
		snprintf(summary, sizeof(summary), "%u ports, %u files\n",
		    nports, nfiles);
	else
		snprintf(summary, sizeof(summary), "%u ports\n", nports);
	out_stage_put_text(&result, summary);
}

// Prints one line per selected port: the values of the listed fields, in
// list order, separated by tabs; no labels, files or summary.
static void
print_tabbed(const port_table *ports, const search_options *opts)
{
	for (size_t r = 0; r < ports->nrecords; r++) {
		const port_record *record = ports->records[r];
		bool first = true;

		if (!is_selected(record, opts))
			continue;
		for (int code : opts->field_codes) {
			if (!out_field_printable(code))
				continue;
			if (!first)
				out_stage_put_char(&result, '\t');
			first = false;
			put_value(record, code);
		}
		out_stage_put_char(&result, '\n');
	}
}

// Returns 1 when raw file names carry their port's path: always with -X,
// else only when two or more ports are selected.
static int
raw_prefix(const port_table *ports, const search_options *opts)
{
	size_t selected = 0;

	if (opts->prefix_path)
		return 1;
	for (size_t r = 0; r < ports->nrecords && selected < 2; r++) {
		if (is_selected(ports->records[r], opts))
			selected++;
	}
	return selected >= 2;
}

static void
print_raw(
    const port_table *ports, const file_hits *hits, const search_options *opts)
{
	int prefix = raw_prefix(ports, opts);

	for (size_t r = 0; r < ports->nrecords; r++) {
		const port_record *record = ports->records[r];

		if (!is_selected(record, opts))
			continue;
		for (uint32_t hit = file_hits_first(hits, r); hit != NO_HIT;
		     hit = file_hits_next(hits, hit)) {
			if (prefix) {
				out_stage_put_text(&result, record->path);
				out_stage_put_char(&result, ':');
			}
			std::string_view file = hit_reader_name(&names, hit);
			out_stage_put(&result, file.data(), file.size());
			out_stage_put_char(&result, '\n');
		}
	}
}

// The output buffer when standard output is not a terminal: a pipe's own
// block size would make a write for every few lines of a long result.
static char out_buffer[64 * 1024];

void
print_results(const port_table *ports, const file_hits *hits,
    const search_options *opts, const flavor_table *flavors)
{
	static bool buffered;

	port_flavors = flavors;
	if (!buffered && !isatty(STDOUT_FILENO))
		setvbuf(stdout, out_buffer, _IOFBF, sizeof(out_buffer));
	buffered = true;
	out_stage_start(&result, stdout, STDOUT_NAME);
	hit_reader_open(&names, hits);
	if (is_raw_layout(opts))
		print_raw(ports, hits, opts);
	else if (opts->json_layout)
		print_json(ports, hits, opts, port_flavors, &result);
	else if (opts->tab_layout)
		print_tabbed(ports, opts);
	else
		print_normal(ports, hits, opts);
	hit_reader_close(&names);
	out_stage_finish(&result);
}
