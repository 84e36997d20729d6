// Texts at their limits, through the command line: -f and -b patterns and
// make's answers longer than any fixed buffer, and patterns nested too
// deeply for the C library to compile.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/pieces.h"

#include "testlib/fake_tree.h"

static const char PATTERNS_MAKE[] = R"sh(*'-V INDEXFILE'*) echo INDEX-14 ;;
*show-plist*) cat "$2/plist" ;;
)sh";

class Patterns : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(PATTERNS_MAKE);
	}
	run_result search(const std::vector<std::string> &args) const
	{
		return tolvane(args, {{"TOLVANE_OUTFIELDS", "name"}});
	}
};

TEST_F(Patterns, LongFilePatternsAreNeverCut)
{
	const std::string name(1018, 'n');
	port("a/one", "bin/" + name + "\nbin/" + name + ".bak\n");
	index(index_line("one-1", "a/one") + "\n");
	ASSERT_EQ(update().status, 0);
	for (const auto &args :
	    std::vector<std::vector<std::string>> {{"-b", name},
		{"-f", "(^|/)" + name + "$"}, {"-f", "^bin/" + name + "$"}}) {
		SCOPED_TRACE(args[0]);
		run_result r = search(args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out,
		    "Port:\tone-1\nFiles:\tbin/" + name
			+ "\n\n1 ports, 1 files\n");
	}
}

TEST_F(Patterns, APatternNestedTooDeeplyIsRefusedLikeABadOne)
{
	port("a/one", "bin/one\n");
	index(index_line("one-1", "a/one") + "\n");
	ASSERT_EQ(update().status, 0);
	const std::string deep = repeat(15000, "(") + "a" + repeat(15000, ")");
	const std::string starred = "a" + repeat(100000, "*");
	const std::string at_limit = repeat(99, "(") + "one" + repeat(99, ")");
	const std::string past_limit = "(" + at_limit + ")";
	const std::string why = ": nested more than 100 levels deep\n";
	const struct {
		std::vector<std::string> args;
		int status;
		std::string err;
	} cases[] = {
	    {{"-n", deep}, 65, "tolvane: \"" + deep + "\"" + why},
	    {{"-f", deep}, 65, "tolvane: \"" + deep + "\"" + why},
	    {{"-b", deep}, 65, "tolvane: \"(^|/)" + deep + "$\"" + why},
	    {{"-k", starred}, 65, "tolvane: \"" + starred + "\"" + why},
	    {{"-n", past_limit}, 65, "tolvane: \"" + past_limit + "\"" + why},
	    {{"-n", at_limit}, 0, ""},
	    {{"-f", at_limit}, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 20));
		run_result r = search(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.err);
		if (c.status == 0) {
			EXPECT_EQ(r.out.substr(0, 12), "Port:\tone-1\n");
		}
	}
}

TEST_F(Patterns, ALongPortsDirectoryIsNeverCut)
{
	// A ports directory of over 1023 characters, as make's answer and as
	// -H: the INDEX path cannot be held, and the message says so with the
	// whole directory.
	std::string dir = world.path;
	while (dir.size() < 1100)
		dir += "/" + std::string(200, 'd');
	write_file(dir + "/INDEX-14", "");
	const std::string too_long
	    = "tolvane: INDEX path too long: " + dir + "/INDEX-14\n";
	run_result r = tolvane({"-u", "-H", dir});
	EXPECT_EQ(r.status, 66);
	EXPECT_EQ(r.err, too_long);

	write_script(bin + "/make",
	    "case \"$*\" in\n*'-V PORTSDIR'*) echo '" + dir
		+ "' ;;\n*) echo INDEX-14 ;;\nesac\n");
	r = tolvane({"-u"});
	EXPECT_EQ(r.status, 66);
	EXPECT_EQ(r.err, too_long);
}
