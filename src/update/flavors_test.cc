/*
 * Tests how name lines are taken from a run's output, how the other flavors are derived from them,
 * and how package names are compared. The RunNames tests push whole outputs through feed, which
 * returns the lines left for the packing list, and read the flavors back through others. Each run
 * starts from a zeroed run_names and is released at the end, since the values taken are heap
 * copies.
 */
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/flavors.h"

// Feeds lines to a run's names and returns the lines they did not take.
static std::vector<std::string>
feed(run_names *names, const std::vector<std::string> &lines)
{
	std::vector<std::string> rest;
	for (const auto &line : lines)
		if (!run_names_take(names, line.c_str()))
			rest.push_back(line);
	return rest;
}

// The other flavors a run's names give, as words.
static std::vector<std::string>
others(const run_names *names)
{
	size_t n;
	char **words = run_names_others(names, &n);
	// When the names are not known, words is null and n is 0, which gives an empty vector, and the
	// frees below do nothing.
	std::vector<std::string> out(words, words + n);
	for (size_t i = 0; i < n; i++)
		free(words[i]);
	free(words);
	return out;
}

TEST(RunNames, TakesTheThreeNameLinesAndThenTheListWhole)
{
	run_names names {};
	// The last line has the form of a name line but comes after all three were taken, so it must
	// stay in the list.
	EXPECT_EQ(
	    feed(&names,
		{"@tolvane pkgname py311-foo-1.0", "@tolvane flavor py311",
		    "@tolvane flavors py310 py311 py312", "bin/foo",
		    "@tolvane pkgname later"}),
	    (std::vector<std::string> {"bin/foo", "@tolvane pkgname later"}));
	ASSERT_TRUE(run_names_known(&names));
	EXPECT_STREQ(names.pkgname, "py311-foo-1.0");
	EXPECT_EQ(
	    others(&names), (std::vector<std::string> {"py310", "py312"}));
	run_names_free(&names);
}

TEST(RunNames, AListWithoutNamesIsKeptWhole)
{
	struct {
		const char *what;
		std::vector<std::string> lines;
		// How many lines must be left over. In "cut short" the pkgname line is taken and bin/foo
		// ends the names, leaving 1; in the other cases the first line already fails, so both
		// stay.
		size_t kept;
	} cases[] = {
	    // A port's own show-plist prints no names.
	    {"none", {"bin/foo", "@tolvane flavor x"}, 2},
	    // A line out of order ends the names.
	    {"out of order", {"@tolvane flavor x", "bin/foo"}, 2},
	    {"cut short", {"@tolvane pkgname foo-1", "bin/foo"}, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		run_names names {};
		EXPECT_EQ(feed(&names, c.lines).size(), c.kept);
		EXPECT_FALSE(run_names_known(&names));
		EXPECT_TRUE(others(&names).empty());
		run_names_free(&names);
	}
}

TEST(RunNames, APortWithoutFlavorsHasNoOthers)
{
	run_names names {};
	// The keys end in a blank, so these lines still match with empty values and count as taken:
	// the names are known although there are no flavors.
	feed(&names,
	    {"@tolvane pkgname foo-1", "@tolvane flavor ",
		"@tolvane flavors "});
	ASSERT_TRUE(run_names_known(&names));
	EXPECT_TRUE(others(&names).empty());
	run_names_free(&names);
}

TEST(RunNames, TheFlavorsAreSplitAsMakeSplitsWords)
{
	// make ends a word at any run of blanks, tabs among them; FLAVOR is
	// one word whatever blanks stand around it.
	struct {
		const char *what, *flavor, *flavors;
		// The words expected back, in FLAVORS order without FLAVOR itself. For "py310\t" the tab
		// is trimmed before comparing, so py310 is still left out and only py311 remains.
		std::vector<std::string> others;
	} cases[] = {
	    {"spaces", "py311", "py310 py311 py312", {"py310", "py312"}},
	    {"a tab", "py310", "py310\tpy311", {"py311"}},
	    {"runs of blanks", "py310", " py310 \t py311\t\tpy312  ",
		{"py311", "py312"}},
	    {"other blanks", "a", "a\vb\fc\rd", {"b", "c", "d"}},
	    {"a flavor with blanks", "py310\t", "py310\tpy311", {"py311"}},
	    {"blanks only", "", " \t ", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		run_names names {};
		feed(&names,
		    {"@tolvane pkgname foo-1",
			std::string("@tolvane flavor ") + c.flavor,
			std::string("@tolvane flavors ") + c.flavors});
		ASSERT_TRUE(run_names_known(&names));
		EXPECT_EQ(others(&names), c.others);
		run_names_free(&names);
	}
}

TEST(SamePackage, ComparesTheNamesUpToTheirLastDash)
{
	struct {
		const char *a, *b;
		// Only what precedes the last dash counts: "foo-" and "foo-1" both give "foo", while
		// "foo-bar-1.0" gives "foo-bar" and differs from "foo".
		bool same;
	} cases[] = {
	    {"py311-foo-1.0", "py311-foo-2.0_1", true},
	    {"py311-foo-1.0", "py310-foo-1.0", false},
	    {"foo-1.0", "foo-bar-1.0", false},
	    {"noversion", "noversion", true},
	    {"noversion", "other", false},
	    {"foo-", "foo-1", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.a) + " " + c.b);
		EXPECT_EQ(same_package(c.a, c.b), c.same);
		// Swapped arguments must give the same answer.
		EXPECT_EQ(same_package(c.b, c.a), c.same);
	}
}

TEST(NameHoldsFlavor, FindsTheFlavorAsAPartOfTheName)
{
	struct {
		const char *name, *flavor;
		// A part must match whole: py31 is only a prefix of py310, and emacs_nox is one part
		// because an underscore does not split. An empty flavor is held by no name.
		bool holds;
	} cases[] = {
	    {"py310-setuptools-63.1.0_1", "py310", true},
	    {"py310-setuptools-63.1.0_1", "py31", false},
	    {"moodle41-php81-4.1.4", "php81", true},
	    {"vim-tiny-9.0", "tiny", true},
	    {"vim-9.0", "", false},
	    {"emacsql-emacs_nox-3.1", "emacs", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " " + c.flavor);
		EXPECT_EQ(name_holds_flavor(c.name, c.flavor), c.holds);
	}
}
