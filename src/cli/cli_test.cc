/*
 * Runs parse_command_line in the test process on literal argument lists and compares the resulting
 * search_options record and mode. Each parse goes through a parsed object, which owns the argument
 * strings, resets getopt and parses in its constructor, so the fields stay readable while the
 * object lives. The fixture clears the output-field variable before each of its tests, as the
 * parser reads the environment first. The paths that end the process, -V and the usage text, are
 * checked by exit status with EXPECT_EXIT.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "search/fields.h"
#include "support/compat.h"

// Holds argv for one parse, since search_options points into it.
struct parsed {
	// Owns the characters that argv, and through it opts, points to, so no string may be added or
	// moved once argv is filled.
	std::vector<std::string> args;
	std::vector<char *> argv;
	search_options opts {};
	run_mode mode;

	explicit parsed(std::vector<std::string> a)
	    : args(std::move(a))
	{
		// getopt starts at index 1, so the program's name takes index 0; this insertion moves the
		// strings and must come before any data() pointer is taken.
		args.insert(args.begin(), "tolvane");
		for (auto &s : args)
			argv.push_back(s.data());
		// The closing null is not counted in argc: {"-n", "perl"} gives argc 3 and four entries in
		// argv.
		argv.push_back(nullptr);
		// getopt keeps its place in globals between calls, and one test parses several command
		// lines.
		getopt_reset();
		mode = parse_command_line(&opts, (int)args.size(), argv.data());
	}
};

static std::string
str(const char *s)
{
	// A std::string must not be built from a null pointer; the marker also tells an option that
	// was not given from one given as empty text.
	return s != nullptr ? s : "(null)";
}

class CommandLine : public testing::Test {
    protected:
	void SetUp() override
	{
		// Also undoes the setenv calls of a test run earlier in the same process.
		unsetenv("TOLVANE_OUTFIELDS");
	}
};

TEST_F(CommandLine, DefaultsOfASearch)
{
	parsed p({"-n", "perl"});
	EXPECT_EQ(p.mode, MODE_SEARCH);
	EXPECT_EQ(p.opts.criteria, CRIT_NAME);
	EXPECT_EQ(str(p.opts.name), "perl");
	EXPECT_EQ(str(p.opts.outfields), "name,path,info,maint,bdep,rdep,www");
	EXPECT_EQ(p.opts.icase_fields, 1);
	EXPECT_EQ(p.opts.icase_files, 0);
	EXPECT_EQ(p.opts.prefix_path, 0);
}

TEST_F(CommandLine, EveryFieldOptionSetsItsPatternAndBit)
{
	// Each criterion of the field table, by its letter alone, in a group
	// of letters after a flag, and as fixed text after -Q.
	for (int i = 0; i < FIELD_CRITERIA; i++) {
		const field_row &row = *criterion_rows[i];
		SCOPED_TRACE(row.keyword);
		parsed p({std::string("-") + row.letter, "re"});
		EXPECT_EQ(p.mode, MODE_SEARCH);
		EXPECT_EQ(p.opts.criteria, criterion_bit(i));
		EXPECT_EQ(str(p.opts.*row.pattern), "re");
		// For the letter n this is "-Snx": S takes no argument, so getopt goes on to n and hands
		// it the rest, "x".
		parsed grouped({std::string("-S") + row.letter + "x"});
		EXPECT_EQ(grouped.opts.criteria, criterion_bit(i));
		EXPECT_EQ(str(grouped.opts.*row.pattern), "x");
		EXPECT_EQ(grouped.opts.icase_fields, 0);
		parsed fixed({"-Q", std::string("-") + row.letter, "a.b"});
		EXPECT_EQ(str(fixed.opts.*row.pattern), "a\\.b");
	}
}

TEST_F(CommandLine, LaterOptionsWinAndBitsStay)
{
	// An option replaces the value an earlier one set but clears no criteria bit, so -f after -L
	// keeps the path and rawfiles. Operands are applied after all options, from last to first:
	// "name=foo name=bar" ends with foo, and name=foo beats -n bar.
	struct {
		std::vector<std::string> args;
		std::string file_pattern, path, outfields, name;
		uint32_t criteria;
	} cases[] = {
	    {{"-f", "a", "-b", "b"}, "(^|/)b$", "(null)",
		"name,path,info,maint,bdep,rdep,www", "(null)", CRIT_FILE},
	    {{"-b", "b", "-f", "a"}, "a", "(null)",
		"name,path,info,maint,bdep,rdep,www", "(null)", CRIT_FILE},
	    {{"-L", "www/foo", "-f", "x"}, "x", "www/foo", "rawfiles", "(null)",
		CRIT_FILE | CRIT_PATH},
	    {{"-L", "p", "-o", "name"}, ".*", "p", "name", "(null)",
		CRIT_FILE | CRIT_PATH},
	    {{"-o", "name", "-L", "p"}, ".*", "p", "rawfiles", "(null)",
		CRIT_FILE | CRIT_PATH},
	    {{"-n", "a", "-n", "b"}, "(null)", "(null)",
		"name,path,info,maint,bdep,rdep,www", "b", CRIT_NAME},
	    {{"name=foo", "name=bar"}, "(null)", "(null)",
		"name,path,info,maint,bdep,rdep,www", "foo", CRIT_NAME},
	    {{"-n", "bar", "name=foo"}, "(null)", "(null)",
		"name,path,info,maint,bdep,rdep,www", "foo", CRIT_NAME},
	    {{"--", "name=x"}, "(null)", "(null)",
		"name,path,info,maint,bdep,rdep,www", "x", CRIT_NAME},
	    {{"name="}, "(null)", "(null)",
		"name,path,info,maint,bdep,rdep,www", "", CRIT_NAME},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		parsed p(c.args);
		EXPECT_EQ(p.mode, MODE_SEARCH);
		EXPECT_EQ(str(p.opts.file_pattern), c.file_pattern);
		EXPECT_EQ(str(p.opts.path), c.path);
		EXPECT_EQ(str(p.opts.outfields), c.outfields);
		EXPECT_EQ(str(p.opts.name), c.name);
		EXPECT_EQ(p.opts.criteria, c.criteria);
	}
}

TEST_F(CommandLine, KeyArgumentAndFlags)
{
	parsed p({"-S", "-I", "-X", "key=gtk"});
	EXPECT_EQ(p.opts.criteria, CRIT_KEY);
	EXPECT_EQ(str(p.opts.key), "gtk");
	EXPECT_EQ(p.opts.icase_fields, 0);
	EXPECT_EQ(p.opts.icase_files, 1);
	EXPECT_EQ(p.opts.prefix_path, 1);
}

TEST_F(CommandLine, UpdateTakesTheModelessOptions)
{
	parsed p({"-u", "-S", "-I", "-X", "-o", "name", "-v", "-v", "-H",
	    "/home/ports"});
	EXPECT_EQ(p.mode, MODE_UPDATE);
	EXPECT_EQ(p.opts.verbosity, 2);
	EXPECT_EQ(str(p.opts.ports_dir), "/home/ports");
	EXPECT_FALSE(p.opts.keep_going);
	parsed keep({"-uK"});
	EXPECT_EQ(keep.mode, MODE_UPDATE);
	EXPECT_TRUE(keep.opts.keep_going);
	// An empty -H stays empty here, because tolvane_main puts in the default directory before it
	// parses.
	parsed empty({"-u", "-H", ""});
	EXPECT_EQ(str(empty.opts.ports_dir), "");
}

TEST_F(CommandLine, FilePatternsAreNeverCut)
{
	// The anchors add six characters, so 1018 makes a -b pattern of 1024 and 1019 one of 1025.
	for (size_t length : {1018u, 1019u, 100000u}) {
		const std::string name(length, 'x');
		// The pattern lives in a static buffer that the next -b frees, so it is compared before
		// the loop parses another.
		parsed b({"-b", name});
		EXPECT_EQ(str(b.opts.file_pattern), "(^|/)" + name + "$");
		parsed f({"-f", name + "$"});
		EXPECT_EQ(str(f.opts.file_pattern), name + "$");
	}
}

TEST_F(CommandLine, OutfieldsComeFromTheEnvironmentEvenWhenEmpty)
{
	setenv("TOLVANE_OUTFIELDS", "", 1);
	parsed p({"-n", "x"});
	EXPECT_EQ(str(p.opts.outfields), "");
	// outfields points at the environment's own text, so p is checked before the variable changes.
	setenv("TOLVANE_OUTFIELDS", "name,www", 1);
	parsed q({"-n", "x"});
	EXPECT_EQ(str(q.opts.outfields), "name,www");
}

TEST_F(CommandLine, VersionEndsAtOnceWithZero)
{
	// -V exits as soon as getopt returns it, so -Z is never read.
	EXPECT_EXIT(
	    {
		    parsed p({"-V", "-Z"});
	    },
	    testing::ExitedWithCode(0), "");
}

TEST(UsageText, NamesTheOutputFieldsBeyondRawfiles)
{
	// The fields after rawfiles are ours: the usage text's additions name
	// each of them.
	for (int code = OUT_RAWFILES + 1; code <= OUT_LAST; code++) {
		const std::string keyword = out_field_row(code)->keyword;
		SCOPED_TRACE(keyword);
		// In "output fields pkg, version and origin:", origin is reached by repeating the first
		// group for "pkg, " and taking "version and " as the optional one; the colon then ends the
		// keyword.
		EXPECT_EXIT(usage(), testing::ExitedWithCode(64),
		    "output fields ([a-z]+, )*([a-z]+ and )?" + keyword
			+ "[,: ]");
	}
}
