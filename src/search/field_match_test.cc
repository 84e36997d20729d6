#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pattern/literal.h"
#include "search/match.h"
#include "store/index_load.h"
#include "store/load.h"
#include "testlib/pieces.h"
#include "testlib/testlib.h"

// The fields of an INDEX line, numbered as they stand in it.
enum index_field {
	NAME = 1,
	PATH,
	PREFIX,
	COMMENT,
	DESCR,
	MAINT,
	CATEGORIES,
	BDEP,
	RDEP,
	WWW,
	EDEP,
	PDEP,
	FDEP,
};

// A field criterion as a user knows it: its option, its bit, its pattern in
// the options, and the INDEX fields it looks at, which the tests state by
// example (FieldMatch.EachOptionLooksAtItsFields).
struct user_criterion {
	const char *option;
	uint32_t bit;
	const char *search_options::*pattern;
	std::vector<int> fields;
};

static const user_criterion criteria[] = {
    {"-n", CRIT_NAME, &search_options::name, {NAME}},
    {"-k", CRIT_KEY, &search_options::key,
	{NAME, COMMENT, FDEP, EDEP, PDEP, BDEP, RDEP}},
    {"-p", CRIT_PATH, &search_options::path, {PATH}},
    {"-i", CRIT_INFO, &search_options::info, {COMMENT}},
    {"-m", CRIT_MAINT, &search_options::maint, {MAINT}},
    {"-c", CRIT_CAT, &search_options::cat, {CATEGORIES}},
    {"-F", CRIT_FDEP, &search_options::fdep, {FDEP}},
    {"-E", CRIT_EDEP, &search_options::edep, {EDEP}},
    {"-P", CRIT_PDEP, &search_options::pdep, {PDEP}},
    {"-B", CRIT_BDEP, &search_options::bdep, {BDEP}},
    {"-R", CRIT_RDEP, &search_options::rdep, {RDEP}},
    {"-D", CRIT_DEP, &search_options::dep, {BDEP, RDEP}},
    {"-w", CRIT_WWW, &search_options::www, {WWW}},
};

// Loads the index text into a new store as a search loads it, matches the
// criteria of opts and returns the ids of the selected ports, each of which
// must have its fields.
static std::vector<uint32_t>
search_ids(const store_paths &paths, const search_options &opts)
{
	search_patterns compiled;
	search_patterns_init(&compiled, &opts);
	port_filter filter;
	index_line_filter keep = port_filter_init(&filter, &compiled);
	store *st = nullptr;
	store_alloc(&st);
	st->paths = paths;
	store_load_ports_partial(st, keep, &filter);
	file_hits hits;
	match_ports(st, &compiled, &hits);
	file_hits_free(&hits);
	search_patterns_free(&compiled);
	std::vector<uint32_t> ids;
	for (size_t r = 0; r < st->ports.nrecords; r++) {
		const port_record *record = st->ports.records[r];
		if (record->match != opts.criteria)
			continue;
		ids.push_back(record->id);
		EXPECT_TRUE(port_record_parsed(record)) << record->id;
	}
	store_free_ports(st);
	store_free(st);
	return ids;
}

TEST(FieldMatch, EachOptionLooksAtItsFields)
{
	// Port k holds "needle" in field k alone, its other fields plain
	// words of their own: an option selects the ports of its fields.
	scratch_dir dir;
	store_paths paths;
	store_paths_build_from(&paths, dir.path.c_str(), "1", "t");
	std::string index;
	for (int k = NAME; k <= FDEP; k++) {
		index += std::to_string(k);
		for (int f = NAME; f <= FDEP; f++)
			index += "|"
			    + (f == k ? std::string("needle")
				      : "w" + std::to_string(f));
		index += "\n";
	}
	write_file(paths.store_index, index);
	write_file(paths.store_plist, "");
	const struct {
		const char *option;
		std::vector<uint32_t> ids;
	} examples[] = {
	    {"-n", {NAME}},
	    {"-k", {NAME, COMMENT, BDEP, RDEP, EDEP, PDEP, FDEP}},
	    {"-p", {PATH}},
	    {"-i", {COMMENT}},
	    {"-m", {MAINT}},
	    {"-c", {CATEGORIES}},
	    {"-F", {FDEP}},
	    {"-E", {EDEP}},
	    {"-P", {PDEP}},
	    {"-B", {BDEP}},
	    {"-R", {RDEP}},
	    {"-D", {BDEP, RDEP}},
	    {"-w", {WWW}},
	};
	ASSERT_EQ(std::size(examples), std::size(criteria));
	for (const auto &example : examples) {
		SCOPED_TRACE(example.option);
		const user_criterion *c = nullptr;
		for (const user_criterion &each : criteria) {
			if (strcmp(each.option, example.option) == 0)
				c = &each;
		}
		ASSERT_NE(c, nullptr);
		// The fields the random searches below take for the option.
		std::vector<uint32_t> stated(
		    c->fields.begin(), c->fields.end());
		std::sort(stated.begin(), stated.end());
		std::vector<uint32_t> ids = example.ids;
		std::sort(ids.begin(), ids.end());
		EXPECT_EQ(stated, ids);
		for (const char *pattern : {"needle", "^needle$", "NEEDLE"}) {
			search_options opts {};
			opts.criteria = c->bit;
			opts.icase_fields = 1;
			opts.*c->pattern = pattern;
			EXPECT_EQ(search_ids(paths, opts), ids) << pattern;
		}
	}
}

// Pieces of generated fields: the patterns' texts in several letter cases,
// characters special in a pattern, a byte above 127; none holds "|".
static const char *const FIELD_PIECES[]
    = {"py", "PY", "Py", "python", "Python", "PYTHON", "lib", "LIB", "ssl", "-",
	"_", ".", "a.b", "aXb", "$", "^", "*", "(", ")", "[", "]", "{", "+",
	"?", "1", "2.0", "devel", "/", " ", "x", "yy", "\xe9"};

// Pieces of plain patterns: literals and escaped special characters.
static const char *const PLAIN_PIECES[] = {"py", "PY", "Python", "lib", "ssl",
    "a", "x", "2", "-", "\\.", "\\$", "\\^", "\\*", "\\(", "\\)", "\\[", "\\{",
    "\\+", "\\?", "a\\.b", "\xe9"};

// Pieces of other patterns: anchors, brackets, groups, alternation and
// repetition.
static const char *const OTHER_PIECES[]
    = {"^", "$", ".", ".*", "[pP]", "[0-9]", "[^a]", "[[:upper:]]", "(py|lib)",
	"(on)?", "x|y", "|", "*", "+", "?", "{2}", "{1,3}"};

// Returns a field of up to four pieces, now and then a long one.
static std::string
random_field(std::mt19937 &random)
{
	std::string field;
	unsigned n = random() % 12 == 0 ? 40 + random() % 40 : random() % 5;
	while (n-- > 0)
		field += pick(random, FIELD_PIECES);
	return field;
}

// Returns a pattern: half of them plain texts of one to three pieces, a
// quarter such texts anchored, the others with anchors, brackets,
// alternation or repetition among them.
static std::string
random_pattern(std::mt19937 &random)
{
	std::string pattern;
	unsigned kind = random() % 4;
	for (unsigned n = 1 + random() % 3; n > 0; n--)
		pattern += kind < 3 || random() % 2
		    ? pick(random, PLAIN_PIECES)
		    : pick(random, OTHER_PIECES);
	if (kind == 2) {
		unsigned anchors = 1 + random() % 3;
		if (anchors & 1)
			pattern = "^" + pattern;
		if (anchors & 2)
			pattern += "$";
	}
	return pattern;
}

// Returns an index of ports 1 to n in a shuffled order; now and then a line
// is cut behind its last field by a NUL.
static std::string
random_index(std::mt19937 &random, uint32_t n)
{
	std::vector<uint32_t> ids(n);
	for (uint32_t i = 0; i < n; i++)
		ids[i] = i + 1;
	std::shuffle(ids.begin(), ids.end(), random);
	std::string text;
	for (uint32_t id : ids) {
		text += std::to_string(id);
		for (int f = 0; f < INDEX_FIELDS; f++)
			text += "|" + random_field(random);
		if (random() % 20 == 0)
			text += std::string(1, '\0') + "py|lib";
		text += "\n";
	}
	return text;
}

// Returns whether the pattern compiles with the flags of a field search.
static bool
compiles(const std::string &pattern, int icase)
{
	regex_t re;
	if (regcomp(&re, pattern.c_str(),
		REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0))
	    != 0)
		return false;
	regfree(&re);
	return true;
}

// The fields of each line of an index text, up to a NUL in it, by id.
static std::vector<std::pair<uint32_t, std::vector<std::string>>>
index_fields(const std::string &index)
{
	std::vector<std::pair<uint32_t, std::vector<std::string>>> lines;
	for (const std::string &line : split_lines(index)) {
		std::vector<std::string> fields;
		size_t at = 0, bar;
		std::string text = line.c_str();
		while ((bar = text.find('|', at)) != std::string::npos) {
			fields.push_back(text.substr(at, bar - at));
			at = bar + 1;
		}
		fields.push_back(text.substr(at));
		lines.push_back(
		    {static_cast<uint32_t>(std::stoul(fields[0])), fields});
	}
	std::sort(lines.begin(), lines.end());
	return lines;
}

// The ids of the ports of the index text whose fields meet every criterion
// of opts, each criterion met when regexec matches any of its fields.
static std::vector<uint32_t>
oracle(const std::string &index, const search_options &opts)
{
	std::vector<uint32_t> ids;
	std::vector<std::pair<const user_criterion *, regex_t>> given;
	for (const user_criterion &c : criteria) {
		if (!(opts.criteria & c.bit))
			continue;
		given.push_back({&c, {}});
		regcomp(&given.back().second, opts.*c.pattern,
		    REG_EXTENDED | REG_NOSUB
			| (opts.icase_fields ? REG_ICASE : 0));
	}
	for (const auto &[id, fields] : index_fields(index)) {
		bool all = true;
		for (auto &[c, re] : given) {
			bool any = false;
			for (int field : c->fields)
				any = any
				    || regexec(&re, fields[field].c_str(), 0,
					   nullptr, 0)
					== 0;
			all = all && any;
		}
		if (all)
			ids.push_back(id);
	}
	for (auto &[c, re] : given)
		regfree(&re);
	return ids;
}

// Returns the bit of a random criterion.
static uint32_t
pick_bit(std::mt19937 &random)
{
	return criteria[random() % std::size(criteria)].bit;
}

// Sets of criteria: each one alone, -n with -D, -k with -n, three at once,
// and random pairs.
static std::vector<uint32_t>
criteria_sets(std::mt19937 &random)
{
	std::vector<uint32_t> sets;
	for (const user_criterion &c : criteria)
		sets.push_back(c.bit);
	sets.push_back(CRIT_NAME | CRIT_DEP);
	sets.push_back(CRIT_KEY | CRIT_NAME);
	sets.push_back(CRIT_INFO | CRIT_BDEP | CRIT_WWW);
	for (int i = 0; i < 6; i++)
		sets.push_back(pick_bit(random) | pick_bit(random));
	return sets;
}

TEST(FieldMatch, SelectsWhatRegexecOnEveryFieldSelects)
{
	std::mt19937 random(31337);
	scratch_dir dir;
	const size_t built_part_bytes = index_part_bytes;
	const int built_threads = index_threads;
	int compared = 0, selected = 0, whole = 0;
	for (int round = 0; round < 12; round++) {
		store_paths paths;
		store_paths_build_from(&paths, dir.path.c_str(), "1", "t");
		std::string index = random_index(random, 100);
		write_file(paths.store_index, index);
		write_file(paths.store_plist, "");
		// Every other round the index is read in parts side by side.
		index_part_bytes = round % 2 ? 64 : built_part_bytes;
		index_threads = round % 2 ? 4 : built_threads;
		for (uint32_t set : criteria_sets(random)) {
			search_options opts {};
			std::vector<std::string> patterns;
			opts.criteria = set;
			opts.icase_fields = random() % 2;
			patterns.reserve(std::size(criteria));
			for (const user_criterion &c : criteria) {
				if (!(set & c.bit))
					continue;
				std::string pattern;
				do
					pattern = random_pattern(random);
				while (!compiles(pattern, opts.icase_fields));
				// Reserved: the texts stay where they are.
				patterns.push_back(pattern);
				opts.*c.pattern = patterns.back().c_str();
				fixed_text text;
				fixed_text_extract(
				    &text, opts.*c.pattern, opts.icase_fields);
				whole += text.whole;
			}
			std::string trace = "criteria " + std::to_string(set)
			    + (opts.icase_fields ? " icase" : " -S");
			for (const std::string &p : patterns)
				trace += " \"" + p + "\"";
			SCOPED_TRACE(trace);

			std::vector<uint32_t> ids = search_ids(paths, opts);
			EXPECT_EQ(ids, oracle(index, opts));
			compared++;
			selected += !ids.empty();
		}
	}
	index_part_bytes = built_part_bytes;
	index_threads = built_threads;
	// The generator must give many searches that select ports, and many
	// plain-text patterns.
	EXPECT_GT(selected, compared / 5);
	EXPECT_GT(whole, compared / 2);
}
