#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "search/literal.h"
#include "search/match.h"
#include "store/load.h"
#include "store/index_load.h"
#include "testlib/pieces.h"
#include "testlib/testlib.h"

// A field criterion as a user knows it: its bit, its pattern in the options
// and the fields it looks at.
struct user_criterion {
	uint32_t bit;
	const char *search_options::*pattern;
	std::vector<char * port_record::*> fields;
};

static const user_criterion criteria[] = {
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

// The ids of the fully loaded ports whose fields meet every criterion of
// opts, each criterion met when regexec matches any of its fields.
static std::vector<uint32_t>
oracle(const port_table &ports, const search_options &opts)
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
	for (size_t r = 0; r < ports.nrecords; r++) {
		const port_record *record = ports.records[r];
		bool all = true;
		for (auto &[c, re] : given) {
			bool any = false;
			for (char *port_record::*field : c->fields)
				any = any
				    || regexec(
					   &re, record->*field, 0, nullptr, 0)
					== 0;
			all = all && any;
		}
		if (all)
			ids.push_back(record->id);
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
		store *full = nullptr;
		store_alloc(&full);
		store_paths_build_from(
		    &full->paths, dir.path.c_str(), "1", "t");
		write_file(full->paths.store_index, random_index(random, 100));
		write_file(full->paths.store_plist, "");
		store_load_ports(full);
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

			// As a search loads and matches the index.
			search_patterns compiled;
			search_patterns_init(&compiled, &opts);
			port_filter filter;
			index_line_filter keep
			    = port_filter_init(&filter, &compiled);
			store *st = nullptr;
			store_alloc(&st);
			st->paths = full->paths;
			store_load_ports_partial(st, keep, &filter);
			match_ports(st, &compiled);
			search_patterns_free(&compiled);
			std::vector<uint32_t> ids;
			for (size_t r = 0; r < st->ports.nrecords; r++) {
				const port_record *record
				    = st->ports.records[r];
				if (record->match != opts.criteria)
					continue;
				ids.push_back(record->id);
				EXPECT_TRUE(port_record_parsed(record))
				    << record->id;
			}
			store_free_ports(st);
			store_free(st);

			EXPECT_EQ(ids, oracle(full->ports, opts));
			compared++;
			selected += !ids.empty();
		}
		store_free_ports(full);
		store_free(full);
	}
	index_part_bytes = built_part_bytes;
	index_threads = built_threads;
	// The generator must give many searches that select ports, and many
	// plain-text patterns.
	EXPECT_GT(selected, compared / 5);
	EXPECT_GT(whole, compared / 2);
}
