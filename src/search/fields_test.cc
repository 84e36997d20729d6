/*
 * Checks the lookups and value helpers of the field table, then checks that the shell completions
 * and the manual page agree with the table's rows. The first tests run literal names, paths and
 * codes through the helpers. The later ones build from the rows the text a file should hold, read
 * that file with lines_of, and compare it with what taken or holds finds there. The completion
 * files must already exist under TEST_BINARY_DIR when these tests run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "search/fields.h"

// Only the last dash splits: "py311-foo-bar-2.0_1,1" is cut at index 13, so the earlier dashes
// stay in the package name. A name without a dash and one that ends in a dash both have an empty
// version.
TEST(OutFields, PackageAndVersionSplitAtTheNamesLastDash)
{
	struct {
		const char *name, *pkg, *version;
	} cases[] = {
	    {"sudo-1.9.14p3", "sudo", "1.9.14p3"},
	    {"py311-foo-bar-2.0_1,1", "py311-foo-bar", "2.0_1,1"},
	    {"nodash", "nodash", ""},
	    {"trailing-", "trailing", ""},
	    {"-1.0", "", "1.0"},
	    {"", "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(package_of(c.name), c.pkg);
		EXPECT_EQ(version_of_name(c.name), c.version);
	}
}

// A trailing slash must go before the components are counted, or "/home/me/ports/devel/binutils/"
// would end in an empty one. "/sudo" has its only slash at index 0, which is dropped.
TEST(OutFields, TheOriginIsThePathsLastTwoComponents)
{
	struct {
		const char *path, *origin;
	} cases[] = {
	    {"/usr/ports/security/sudo", "security/sudo"},
	    {"/home/me/ports/devel/binutils/", "devel/binutils"},
	    {"devel/binutils", "devel/binutils"},
	    {"/sudo", "sudo"},
	    {"sudo", "sudo"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		EXPECT_EQ(origin_of_path(c.path), c.origin);
	}
}

TEST(OutFields, EveryCodeButRawfilesHasAValue)
{
	for (int code = 1; code <= OUT_LAST; code++) {
		const field_row *row = out_field_row(code);
		// The row is dereferenced from here on, so a null one has to end the test.
		ASSERT_NE(row, nullptr);
		SCOPED_TRACE(row->keyword);
		EXPECT_EQ(out_code_of(row->keyword), code);
		EXPECT_EQ(out_field_printable(code), code != OUT_RAWFILES);
		if (code == OUT_RAWFILES)
			continue;
		EXPECT_EQ(out_field_name(code), row->keyword);
		EXPECT_NE(out_field_label(code), nullptr);
		// Its value is a member's, or made: one of them.
		EXPECT_NE(row->member == nullptr, row->make == nullptr);
		// out_field_value passes the flavors only to a maker, so a row that holds a plain member
		// could never show one.
		EXPECT_TRUE(!row->flavored || row->make != nullptr);
	}
	EXPECT_FALSE(out_field_printable(0));
	EXPECT_FALSE(out_field_printable(OUT_LAST + 1));
	EXPECT_EQ(out_code_of("Name"), 0);
}

// The lines of the file at path.
static std::vector<std::string>
lines_of(const std::string &path)
{
	std::ifstream in(path);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	// ASSERT_* needs a function that returns void, so an unreadable or empty file is reported here
	// and the caller goes on with no lines.
	EXPECT_FALSE(lines.empty()) << path;
	return lines;
}

// The texts that pattern's first group takes in the lines, in order.
static std::vector<std::string>
taken(const std::vector<std::string> &lines, const std::string &pattern)
{
	std::vector<std::string> found;
	std::regex re(pattern);
	std::smatch m;
	for (const std::string &line : lines) {
		if (std::regex_search(line, m, re))
			found.push_back(m[1]);
	}
	return found;
}

TEST(FieldTable, TheCompletionsAndTheManualListEveryOutputField)
{
	std::vector<std::string> keywords, entries, zsh, fish, manual;
	std::string bash;
	for (int code = 1; code <= OUT_LAST; code++) {
		const field_row &row = *out_field_row(code);
		keywords.push_back(row.keyword);
		bash += (code > 1 ? " " : "") + keywords.back();
		zsh.push_back(keywords.back() + "[" + row.about + "]");
		fish.push_back(keywords.back() + "\t" + row.about);
		// The row of "name" gives "name Ta Li Port:\&"; rawfiles has no label and gives "rawfiles
		// Ta \(em".
		manual.push_back(keywords.back() + " Ta "
		    + (row.label != nullptr
			    ? std::string("Li ") + row.label + "\\&"
			    : std::string("\\(em")));
	}
	const std::string built = TEST_BINARY_DIR "/completions/";
	// Whole lists are compared, so a missing, extra or reordered entry fails.
	EXPECT_EQ(taken(lines_of(built + "_tolvane"),
		      R"re(^    '\*(.*\])'( \\)?$)re"),
	    zsh);
	EXPECT_EQ(taken(lines_of(built + "tolvane"), "local fields='(.*)'"),
	    std::vector<std::string> {bash});
	EXPECT_EQ(taken(lines_of(built + "tolvane.fish"),
		      R"re(^        "(.*\t.*)"( \\)?$)re"),
	    fish);
	// The manual's table of the output fields, with their labels.
	EXPECT_EQ(taken(lines_of(TEST_SOURCE_DIR "/tolvane.1.in"),
		      R"re(^\.It Cm (\S+ Ta (Li \S+|\\\(em)) Ta )re"),
	    manual);
}

// Whether one of the lines holds text.
static bool
holds(const std::vector<std::string> &lines, const std::string &text)
{
	for (const std::string &line : lines) {
		if (line.find(text) != std::string::npos)
			return true;
	}
	return false;
}

TEST(FieldTable, TheCompletionsOfferEveryCriterion)
{
	// The criteria's options are written in each shell's file with what
	// each offers for its argument; each is there, with the usage text's
	// words, and bash knows that it takes an argument.
	const std::string built = TEST_BINARY_DIR "/completions/";
	const auto zsh = lines_of(built + "_tolvane");
	const auto bash = lines_of(built + "tolvane");
	const auto fish = lines_of(built + "tolvane.fish");
	const std::string takes = taken(bash, "local takes=([A-Za-z]+)").at(0);
	// The options bash offers, on the lines from "local options=(" to ")".
	std::string options;
	for (const std::string &line : bash) {
		// The ")" is sought in what was gathered before this line, so the closing line is still
		// added.
		if (line.find("local options=(") != std::string::npos
		    || (!options.empty()
			&& options.find(')') == std::string::npos))
			options += line + " ";
	}
	for (const field_row *row : criterion_rows) {
		SCOPED_TRACE(row->keyword);
		const std::string letter(1, row->letter),
		    meaning = row->meaning;
		EXPECT_TRUE(holds(zsh, "'-" + letter + "+[" + meaning + "]:"));
		EXPECT_TRUE(holds(fish, "-s " + letter + " -x")) << letter;
		const auto said
		    = taken(fish, "-s " + letter + " .*-d '?([^']*)'?$");
		EXPECT_EQ(said, std::vector<std::string> {meaning});
		EXPECT_NE(takes.find(row->letter), std::string::npos);
		EXPECT_NE(options.find("-" + letter + " "), std::string::npos);
	}
}
