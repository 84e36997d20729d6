// The store loader on any pair of files. An input is the index file, then
// optionally the line "====" and the plist file. When every non-empty index
// line holds an id, a "|" and 13 fields, and every non-empty plist line a
// "|", the tables load: one record or entry per non-empty line, stably
// sorted by id, found by path and by id as the lookups promise. Otherwise the
// process ends with 65 and the message of the first damaged line. A line
// holding a NUL byte is read up to that byte; the lines after it are whole.
// Each record has the id strtoull reads before the line's first "|", the
// name and path behind it, and the other fields once it is parsed. The load
// that cuts only some lines at once, read in parts of a few bytes by three
// threads, gives the same records once each has been given its fields, and ends
// alike on a damaged index.
#include <sys/stat.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "store/index_load.h"
#include "store/load.h"
#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// The record's members in INDEX order.
static char *port_record::*const INDEX_ORDER[] = {&port_record::name,
    &port_record::path, &port_record::prefix, &port_record::comment,
    &port_record::descr, &port_record::maint, &port_record::categories,
    &port_record::bdep, &port_record::rdep, &port_record::www,
    &port_record::edep, &port_record::pdep, &port_record::fdep};

// Lookups checked per input, so that long inputs stay quick.
static constexpr size_t CHECKED_RECORDS = 64;

// The store the inputs are written to, under a directory made once.
static store_paths paths;

static void
remove_scratch(void)
{
	unlink(paths.store_index);
	unlink(paths.store_plist);
	rmdir(paths.store_dir);
	rmdir(paths.base_dir);
}

static void
make_scratch(void)
{
	static bool made;
	if (made)
		return;
	const char *tmp = getenv("TMPDIR");
	std::string base = std::string(tmp != nullptr ? tmp : "/tmp")
	    + "/store_load_fuzz.XXXXXX";
	check(mkdtemp(base.data()) != nullptr, "mkdtemp");
	store_paths_build_from(&paths, base.c_str(), "14.1-RELEASE", "amd64");
	check(mkdir(paths.store_dir, 0755) == 0, "mkdir");
	atexit(remove_scratch);
	made = true;
}

static void
write_text(const char *path, const std::string &text)
{
	FILE *f = fopen(path, "w");
	check(f != nullptr, "fopen");
	check(fwrite(text.data(), 1, text.size(), f) == text.size(), "fwrite");
	check(fclose(f) == 0, "fclose");
}

static std::vector<std::string>
split(const std::string &text, char at)
{
	std::vector<std::string> parts;
	size_t start = 0, end;

	while ((end = text.find(at, start)) != std::string::npos) {
		parts.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	parts.push_back(text.substr(start));
	return parts;
}

// The text as the loader reads it: every line, delimited by its newline,
// ends at its first NUL byte.
static std::string
cut_lines_at_nul(const std::string &text)
{
	std::string out;
	bool first = true;

	for (const auto &line : split(text, '\n')) {
		if (!first)
			out += '\n';
		out += c_text(line);
		first = false;
	}
	return out;
}

// The message tail of the first damaged line, or "" when both files load.
static std::string
damage(const std::string &index, const std::string &plist)
{
	for (const auto &line : split(index, '\n')) {
		if (line.empty())
			continue;
		size_t bar = line.find('|');
		if (bar == std::string::npos)
			return ": strchr(): cannot locate | in " + line + "\n";
		std::string rest = line.substr(bar + 1);
		if (std::count(rest.begin(), rest.end(), '|')
		    != INDEX_FIELDS - 1)
			return ": Cannot parse INDEX line for "
			    + rest.substr(0, rest.find('|')) + "\n";
	}
	unsigned lineno = 0;
	for (const auto &line : split(plist, '\n')) {
		lineno++;
		if (!line.empty() && line.find('|') == std::string::npos)
			return std::string(": corrupted datafile: ")
			    + paths.store_plist + ": ``|'' not found on line "
			    + std::to_string(lineno) + "\n";
	}
	return "";
}

static void
load(void *)
{
	store st {};
	st.paths = paths;
	store_load_tables_at(&st);
}

// The partial load's filter: it takes the lines of odd length.
static int
odd_lines(const char *, size_t length, const void *)
{
	return length % 2;
}

static void
load_partial(void *)
{
	store st {};
	st.paths = paths;
	index_part_bytes = 7;
	index_threads = 3;
	store_load_ports_partial(&st, odd_lines, nullptr);
}

// Checks that the load that keeps only some lines gives the records of the
// load that keeps them all.
static void
check_partial(store *whole)
{
	store st {};
	st.paths = paths;
	index_part_bytes = 7;
	index_threads = 3;
	store_load_ports_partial(&st, odd_lines, nullptr);
	check(st.ports.nrecords == whole->ports.nrecords,
	    "the partial load has another record count");
	for (size_t i = 0; i < st.ports.nrecords; i++) {
		port_record *got = st.ports.records[i];
		const port_record *want = whole->ports.records[i];
		check(got->id == want->id, "the partial load has another id");
		store_parse_port(&st, got);
		for (char *port_record::*field : INDEX_ORDER)
			check(strcmp(got->*field, want->*field) == 0,
			    "the partial load has another field");
	}
	store_free_ports(&st);
}

// The id strtoull reads from the text before a line's first "|".
static uint32_t
line_id(const std::string &line)
{
	return static_cast<uint32_t>(
	    strtoull(line.substr(0, line.find('|')).c_str(), nullptr, 10));
}

static size_t
nonempty_lines(const std::string &text)
{
	size_t n = 0;
	for (const auto &line : split(text, '\n'))
		n += !line.empty();
	return n;
}

// The stored files of each id, in plist order, read from the text itself.
static std::map<uint32_t, std::vector<std::string>>
files_by_id(const std::string &plist)
{
	std::map<uint32_t, std::vector<std::string>> files;

	for (const auto &line : split(plist, '\n')) {
		if (line.empty())
			continue;
		size_t bar = line.find('|');
		uint32_t id = static_cast<uint32_t>(
		    strtoull(line.substr(0, bar).c_str(), nullptr, 10));
		files[id].push_back(line.substr(bar + 1));
	}
	return files;
}

// Checks that id's collected files are want, in order.
static void
check_collected(store *st, uint32_t id, const std::vector<std::string> &want)
{
	port_record probe {};
	probe.id = id;
	string_list_init(&probe.files, 1);
	store_collect_files(st, &probe);
	check(probe.files.nstrings == want.size(), "collected count");
	for (size_t f = 0; f < want.size(); f++)
		check(want[f] == probe.files.strings[f],
		    "collected files differ from the stored ones");
	string_list_free(&probe.files);
}

// Checks the loaded tables against the texts they came from.
static void
check_tables(store *st, const std::string &index, const std::string &plist)
{
	const port_table *ports = &st->ports;

	check(ports->nrecords == nonempty_lines(index), "record count");
	// Records of equal ids stand in line order: each has the fields of
	// its line in the stably sorted lines.
	std::vector<std::pair<uint32_t, std::string>> lines;
	for (const auto &line : split(index, '\n'))
		if (!line.empty())
			lines.emplace_back(line_id(line), line);
	std::stable_sort(lines.begin(), lines.end(),
	    [](const auto &a, const auto &b) { return a.first < b.first; });
	// A record comes with its name and path, and has the rest once
	// store_parse_port gave it its fields.
	for (size_t i = 0; i < ports->nrecords; i++) {
		port_record *r = ports->records[i];
		check(r->id == lines[i].first, "a record has another id");
		std::vector<std::string> fields = split(
		    lines[i].second.substr(lines[i].second.find('|') + 1), '|');
		check(fields[0] == r->name && fields[1] == r->path,
		    "a record has another name or path than its line");
		store_parse_port(st, r);
		size_t f = 0;
		for (char *port_record::*field : INDEX_ORDER)
			check(fields[f++] == r->*field,
			    "a record has another field than its line");
	}
	for (size_t i = 1; i < ports->nrecords; i++) {
		const port_record *a = ports->records[i - 1];
		const port_record *b = ports->records[i];
		check(a->id <= b->id, "records are not sorted by id");
	}
	size_t checked = std::min(ports->nrecords, CHECKED_RECORDS);
	for (size_t i = 0; i < checked; i++) {
		port_record *record = ports->records[i];
		port_record *found = nullptr;
		check(store_find_port(st, record->path, &found) == 0,
		    "a stored path is not found");
		size_t first = 0;
		while (strcmp(ports->records[first]->path, record->path) != 0)
			first++;
		check(found == ports->records[first],
		    "the path finds another record than the first");
	}
	std::map<uint32_t, std::vector<std::string>> files = files_by_id(plist);
	size_t ids = 0;
	for (const auto &[id, want] : files) {
		if (ids++ == CHECKED_RECORDS)
			break;
		check_collected(st, id, want);
	}
	// An id without files, next to ones with files.
	for (uint32_t id : {0u, 1u, 4294967295u})
		if (files.count(id) == 0)
			check_collected(st, id, {});
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const std::string separator = "\n====\n";
	std::string input(reinterpret_cast<const char *>(data), size);
	std::string index = input, plist;
	size_t at = input.find(separator);

	if (at != std::string::npos) {
		index = input.substr(0, at + 1);
		plist = input.substr(at + separator.size());
	}
	make_scratch();
	write_text(paths.store_index, index);
	write_text(paths.store_plist, plist);
	index = cut_lines_at_nul(index);
	plist = cut_lines_at_nul(plist);

	std::string tail = damage(index, plist);
	if (!tail.empty()) {
		if (death_sampled(data, size)) {
			expect_child_end(run_in_child(load, nullptr), 65, tail);
			std::string index_tail = damage(index, "");
			if (!index_tail.empty())
				expect_child_end(
				    run_in_child(load_partial, nullptr), 65,
				    index_tail);
		}
		return 0;
	}
	store st {};
	st.paths = paths;
	store_load_tables_at(&st);
	check_tables(&st, index, plist);
	check_partial(&st);
	store_free_tables(&st);
	return 0;
}
