/*
 * Checks how a search marks ports. The fixture writes a three-port index and a plist into a
 * scratch directory and loads them; a test then fills opts and calls match, which leaves the
 * criteria met in each record's match word and the file names in hits. Two tests run
 * scan_plist_file directly to see its line count and when it looks at ids, and the last two cover
 * regcomp_or_die without the fixture.
 */
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern/pattern.h"
#include "search/file_scan.h"
#include "search/match.h"
#include "search/scan_fixture.h"
#include "store/load.h"
#include "store/store_fixture.h"
#include "testlib/messages.h"
#include "testlib/testlib.h"

// Three ports; beta installs nothing.
static const char INDEX[]
    = "1|alpha-1.0|editors/alpha|/usr/local|Editor|d|ann@example.org|editors|"
      "gmake|libiconv|https://alpha.example.org/|||\n"
      "2|beta-2.1|devel/beta|/usr/local|Helper|d|bob@example.org|devel||"
      "alpha-1.0|https://beta.example.org/|||\n"
      "3|gamma-0.5|www/gamma|/usr/local|Server|d|ann@example.org|www|cmake|"
      "beta-2.1|https://gamma.example.org/|||\n";
// The lines of ports 1 and 3 alternate, so a port's files have to be gathered from separate
// places; beta (2) owns none.
static const char PLIST[] = "1|bin/alpha\n"
			    "3|sbin/gamma\n"
			    "1|share/alpha/README\n"
			    "3|share/gamma/README\n";

class Match : public testing::Test {
    protected:
	scratch_dir dir;
	store *st = nullptr;
	search_options opts {};
	file_hits hits;

	void SetUp() override
	{
		// Each step needs the one before: the paths belong to the allocated store, the files are
		// written at those paths, and loading reads the files.
		store_alloc(&st);
		store_paths_build_from(
		    &st->paths, dir.path.c_str(), "1", "test");
		write_file(st->paths.store_index, INDEX);
		write_file(st->paths.store_plist, PLIST);
		store_load_ports(st);
		opts.icase_fields = 1;
	}
	void TearDown() override
	{
		file_hits_free(&hits);
		store_free_ports(st);
		store_free(st);
	}
	// Hits are looked up by this place in the port table, not by id; an id that is not loaded
	// gives SIZE_MAX.
	size_t slot(uint32_t id)
	{
		for (size_t i = 0; i < st->ports.nrecords; i++)
			if (st->ports.records[i]->id == id)
				return i;
		return SIZE_MAX;
	}
	port_record *port(uint32_t id)
	{
		for (size_t i = 0; i < st->ports.nrecords; i++)
			if (st->ports.records[i]->id == id)
				return st->ports.records[i];
		return nullptr;
	}
	std::vector<std::string> files(uint32_t id)
	{
		return hit_names(hits, slot(id));
	}
	// Matches the ports as a search does, the patterns of opts compiled
	// once for it.
	void match()
	{
		// The patterns come from opts as it stands now, so a test sets its options first. Freeing
		// them leaves the match words and hits for the test to read.
		search_patterns patterns;
		search_patterns_init(&patterns, &opts);
		match_ports(st, &patterns, &hits);
		search_patterns_free(&patterns);
	}
	// Adds its bit to the criteria, so a test that assigns opts.criteria must do so before this
	// call, or the assignment drops the bit.
	void file_criterion(const char *pattern)
	{
		opts.file_pattern = pattern;
		opts.criteria |= CRIT_FILE;
	}
};

TEST_F(Match, SetsOnlyTheBitsOfGivenCriteria)
{
	opts.criteria = CRIT_MAINT | CRIT_DEP;
	opts.maint = "ann";
	opts.dep = "alpha|cmake";
	// Not given, so never compiled.
	opts.name = "(";
	match();
	// alpha has "alpha" in its name and path but in no dependency, so the -D pattern does not take
	// it; beta depends on alpha-1.0 and gamma on cmake.
	EXPECT_EQ(port(1)->match, CRIT_MAINT);
	EXPECT_EQ(port(2)->match, CRIT_DEP);
	EXPECT_EQ(port(3)->match, CRIT_MAINT | CRIT_DEP);
}

TEST_F(Match, SeveralFieldCriteriaMatchAsEachFieldAlone)
{
	// The fixed text of a -k or -D pattern stands in fields outside the
	// criterion, first in a field whose text does not match, or in
	// several fields; the ports are those whose fields match one by one.
	store_free_ports(st);
	write_file(st->paths.store_index,
	    "1|delta-1|misc/delta|/usr/local|uses gmake|d|make@misc.org|misc|"
	    "gmake|make-4|https://make.org/|||\n"
	    "2|eps-2|devel/eps|/usr/local|Eps|d|m@x.org|devel|cmake|"
	    "libmake-1|https://eps.org/|e|pa|make-5\n"
	    "3|Make-3|devel/Make|/usr/local|x|d|m@x.org|devel|||w|||\n");
	store_load_ports(st);
	// The ids are those of the ports expected to match. The last three index fields count for a
	// key but not for a dependency: "^make" as CRIT_DEP takes port 1 by its make-4 and leaves port
	// 2, whose make-5 is in the last field, while "make-5" as CRIT_KEY takes port 2.
	static const struct {
		uint32_t bit;
		const char *pattern;
		int icase;
		std::vector<uint32_t> ids;
	} cases[] = {
	    {CRIT_DEP, "^make", 1, {1}},
	    {CRIT_DEP, "make", 1, {1, 2}},
	    {CRIT_DEP, "make-[0-9]$", 1, {1, 2}},
	    {CRIT_DEP, "misc", 1, {}},
	    {CRIT_DEP, "^cmake$|^make-4$", 1, {1, 2}},
	    {CRIT_KEY, "^make", 1, {1, 2, 3}},
	    {CRIT_KEY, "^make", 0, {1, 2}},
	    {CRIT_KEY, "make-5", 1, {2}},
	    {CRIT_KEY, "^make-5$", 1, {2}},
	    {CRIT_KEY, "misc|org", 1, {}},
	    {CRIT_KEY, "s g", 1, {1}},
	    {CRIT_KEY, "^pa$", 1, {2}},
	    {CRIT_KEY, "^x$", 1, {3}},
	    {CRIT_KEY, "devel", 1, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		// Cleared so that a bit left by the case before cannot pass for a result of this one.
		for (size_t i = 0; i < st->ports.nrecords; i++)
			st->ports.records[i]->match = 0;
		opts.criteria = c.bit;
		// Both options get the pattern; the one bit in criteria decides which of them is used.
		opts.key = opts.dep = c.pattern;
		opts.icase_fields = c.icase;
		match();
		std::vector<uint32_t> ids;
		// Ids are gathered in table order, so each case lists its ids in that order. A port left
		// out must have no bit at all, not just lack this one.
		for (size_t i = 0; i < st->ports.nrecords; i++) {
			if (st->ports.records[i]->match == c.bit)
				ids.push_back(st->ports.records[i]->id);
			else
				EXPECT_EQ(st->ports.records[i]->match, 0u);
		}
		EXPECT_EQ(ids, c.ids);
	}
}

TEST_F(Match, FileAloneMarksEveryOwnerOfAMatchingFile)
{
	// With no field criterion given, owning a matching file is enough to be marked.
	file_criterion("README");
	match();
	EXPECT_EQ(port(1)->match, CRIT_FILE);
	EXPECT_EQ(files(1), std::vector<std::string> {"share/alpha/README"});
	EXPECT_EQ(port(2)->match, 0u);
	EXPECT_EQ(files(2), std::vector<std::string> {});
	EXPECT_EQ(port(3)->match, CRIT_FILE);
	EXPECT_EQ(files(3), std::vector<std::string> {"share/gamma/README"});
}

TEST_F(Match, OnlyPortsMeetingAnotherCriterionCollectFiles)
{
	opts.criteria = CRIT_NAME | CRIT_CAT;
	opts.name = "alpha|gamma";
	opts.cat = "editors";
	file_criterion(".");
	match();
	// alpha meets both, gamma one of the two: both still collect.
	EXPECT_EQ(port(1)->match, CRIT_NAME | CRIT_CAT | CRIT_FILE);
	EXPECT_EQ(files(1),
	    (std::vector<std::string> {"bin/alpha", "share/alpha/README"}));
	EXPECT_EQ(port(3)->match, CRIT_NAME | CRIT_FILE);
	EXPECT_EQ(files(3),
	    (std::vector<std::string> {"sbin/gamma", "share/gamma/README"}));
	// beta meets neither field criterion and owns no plist line, so even "." leaves it unmarked.
	EXPECT_EQ(port(2)->match, 0u);
}

TEST_F(Match, PortMeetingNoOtherCriterionCollectsNothing)
{
	opts.criteria = CRIT_NAME;
	opts.name = "alpha";
	file_criterion(".");
	match();
	// gamma owns two files that "." matches, but its name does not match, so it does not even get
	// CRIT_FILE.
	EXPECT_EQ(port(3)->match, 0u);
	EXPECT_EQ(files(3), std::vector<std::string> {});
	EXPECT_EQ(files(1).size(), 2u);
}

TEST_F(Match, TheFileScanCountsEveryPlistLine)
{
	search_pattern pattern;
	search_pattern_init(&pattern, "nothing matches this", 0);
	search_pattern_compile(&pattern);
	// The 0 says that there are no other criteria, so an owner's match word does not matter.
	file_scan scan = {&pattern, st, 0, &hits};
	EXPECT_EQ(scan_plist_file(&scan, st->paths.store_plist), 4u);
	search_pattern_free(&pattern);
}

TEST_F(Match, TheFileScanReadsTheIdOnlyOfAMatchingLine)
{
	search_pattern pattern;
	search_pattern_init(&pattern, "^bin/", 0);
	search_pattern_compile(&pattern);
	file_scan scan = {&pattern, st, 0, &hits};
	// No port has id 77, yet the scan passes that line: "^bin/" does not match its file name, so
	// the id is never looked up. The line still counts, which makes 2.
	write_file(st->paths.store_plist, "77|lib/nothing\n1|bin/alpha\n");
	EXPECT_EQ(scan_plist_file(&scan, st->paths.store_plist), 2u);
	EXPECT_EQ(files(1), std::vector<std::string> {"bin/alpha"});
	write_file(st->paths.store_plist, "not a number|bin/alpha\n");
	// The text before the bar reads as id 0, which names no port. The scan ends the program in a
	// child process, so the test itself goes on to free the pattern.
	EXPECT_EXIT(scan_plist_file(&scan, st->paths.store_plist),
	    testing::ExitedWithCode(65),
	    "port with id 0 exists in plist file but not found in index");
	search_pattern_free(&pattern);
}

TEST(RegcompOrDieDeath, NamesThePattern)
{
	regex_t re;
	// The unclosed parenthesis is an error in the extended syntax.
	EXPECT_EXIT(regcomp_or_die(&re, "a(b", REG_EXTENDED),
	    testing::ExitedWithCode(65), err_form("\"a(b\""));
}

TEST(RegcompOrDie, CompilesWithTheFlagsGiven)
{
	regex_t re;
	// The same pattern and text are tried twice, so only REG_ICASE can make the difference. The
	// first expression is freed before re is used again, as a new compile would lose its memory.
	regcomp_or_die(&re, "ABC", REG_EXTENDED | REG_NOSUB | REG_ICASE);
	EXPECT_EQ(regexec(&re, "xabcx", 0, nullptr, 0), 0);
	regfree(&re);
	regcomp_or_die(&re, "ABC", REG_EXTENDED | REG_NOSUB);
	EXPECT_NE(regexec(&re, "xabcx", 0, nullptr, 0), 0);
	regfree(&re);
}
