/*
 * Checks that -Q turns pattern arguments into expressions matching them as fixed text, and that
 * without it they stay as typed. Each parse_of runs one command line through parse_command_line,
 * and the tests read the resulting patterns out of its opts as strings. Nothing is compiled here;
 * only the escaped text is compared.
 */
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "support/compat.h"

namespace {

// Holds argv for one parse, since search_options points into it.
struct parse_of {
	std::vector<std::string> args;
	std::vector<char *> argv;
	search_options opts {};

	explicit parse_of(std::vector<std::string> a)
	    : args(std::move(a))
	{
		// Goes in before any pointer is taken, since an insertion may move the strings that argv
		// points at.
		args.insert(args.begin(), "tolvane");
		for (auto &s : args)
			argv.push_back(s.data());
		argv.push_back(nullptr);
		// getopt keeps its position in globals, so a second parse in one process needs a fresh
		// start.
		getopt_reset();
		parse_command_line(&opts, (int)args.size(), argv.data());
	}
};

} // namespace

static std::string
str(const char *s)
{
	return s != nullptr ? s : "(null)";
}

TEST(FixedStrings, EveryPatternArgumentBecomesItsEscapedText)
{
	// -Q stands last here, since the rewrite waits until the whole command line is read.
	parse_of p({"-n", "c++", "-k", "a.b", "-p", "x(y)", "-i", "[i]", "-m",
	    "m*", "-c", "c?", "-F", "f{1}", "-E", "e|e", "-P", "^p", "-B", "b$",
	    "-R", "r\\", "-D", "d+", "-w", "w.", "-Q"});
	EXPECT_EQ(p.opts.fixed_strings, 1);
	EXPECT_EQ(str(p.opts.name), "c\\+\\+");
	EXPECT_EQ(str(p.opts.key), "a\\.b");
	EXPECT_EQ(str(p.opts.path), "x\\(y\\)");
	EXPECT_EQ(str(p.opts.info), "\\[i\\]");
	EXPECT_EQ(str(p.opts.maint), "m\\*");
	EXPECT_EQ(str(p.opts.cat), "c\\?");
	EXPECT_EQ(str(p.opts.fdep), "f\\{1\\}");
	EXPECT_EQ(str(p.opts.edep), "e\\|e");
	EXPECT_EQ(str(p.opts.pdep), "\\^p");
	EXPECT_EQ(str(p.opts.bdep), "b\\$");
	EXPECT_EQ(str(p.opts.rdep), "r\\\\");
	EXPECT_EQ(str(p.opts.dep), "d\\+");
	EXPECT_EQ(str(p.opts.www), "w\\.");

	parse_of positional({"-Q", "name=g++", "key=a.b"});
	EXPECT_EQ(str(positional.opts.name), "g\\+\\+");
	EXPECT_EQ(str(positional.opts.key), "a\\.b");
}

TEST(FixedStrings, TheFilePatternOfTheLastFileOption)
{
	// Only the last of -f, -b and -L gives the file pattern, wherever -Q stands. The ".*" of -L
	// stays unescaped although its path is escaped, and that path remains when a later -f replaces
	// the ".*".
	struct {
		std::vector<std::string> args;
		const char *file_pattern;
		const char *path;
	} cases[] = {
	    {{"-Q", "-b", "g++"}, "(^|/)g\\+\\+$", "(null)"},
	    {{"-b", "g++", "-Q"}, "(^|/)g\\+\\+$", "(null)"},
	    {{"-Q", "-f", "a.b"}, "a\\.b", "(null)"},
	    {{"-Q", "-f", ""}, "^", "(null)"},
	    {{"-Q", "-b", ""}, "(^|/)$", "(null)"},
	    {{"-Q", "-f", "x", "-b", "y.z"}, "(^|/)y\\.z$", "(null)"},
	    {{"-Q", "-b", "y", "-f", "x+"}, "x\\+", "(null)"},
	    {{"-Q", "-L", "www/x++"}, ".*", "www/x\\+\\+"},
	    {{"-Q", "-b", "y", "-L", "p"}, ".*", "p"},
	    {{"-Q", "-L", "p", "-f", "(x"}, "\\(x", "p"},
	    {{"-Q", "name=g++"}, "(null)", "(null)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		parse_of p(c.args);
		EXPECT_EQ(str(p.opts.file_pattern), c.file_pattern);
		EXPECT_EQ(str(p.opts.path), c.path);
	}
}

TEST(FixedStrings, WithoutQPatternsStayAsGiven)
{
	parse_of p({"-b", "g++", "-n", "c++", "-t"});
	EXPECT_EQ(p.opts.fixed_strings, 0);
	EXPECT_EQ(p.opts.tab_layout, 1);
	EXPECT_EQ(str(p.opts.file_pattern), "(^|/)g++$");
	EXPECT_EQ(str(p.opts.name), "c++");
}
