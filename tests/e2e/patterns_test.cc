// Texts at their limits, through the command line: -f and -b patterns and
// make's answers longer than any fixed buffer, patterns nested too deeply
// for the C library to compile, and repetition counts and compiled sizes
// beyond what a search compiles.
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

TEST_F(Patterns, CountsAbove255AreRefusedOnEveryPatternAsFreeBSDRefusesThem)
{
	port("a/one", "bin/one\nshare/x{256}\n");
	index(index_line("one-1", "a/one") + "\n");
	ASSERT_EQ(update().status, 0);
	const std::string why = "\": invalid repetition count(s)\n";
	const std::vector<std::string> options = {"-n", "-k", "-p", "-i", "-m",
	    "-c", "-F", "-E", "-P", "-B", "-R", "-D", "-w", "-f"};
	const struct {
		std::string pattern;
		bool refused;
	} counts[] = {
	    {"(one){0,255}", false},
	    {".{0,255}", false},
	    {"(o|x){1,255}", false},
	    {"(x?){255}", false},
	    {"o{0255}", false}, // the leading zero counts for nothing
	    {".{256}", true},
	    {".{0,256}", true},
	    {".{256,}", true},
	    {"(one){1,99999999999}", true},
	    {"o{,256}", true}, // glibc's "{0,256}"
	    {"o{256", true},   // read as a count before its "}" is missed
	    {"[a-z]?{32767}", true},
	};
	for (const std::string &option : options) {
		for (const auto &c : counts) {
			SCOPED_TRACE(option + " " + c.pattern);
			run_result r = search({option, c.pattern});
			if (!c.refused) {
				EXPECT_NE(r.status, 65) << r.err;
				EXPECT_EQ(r.err.find("repetition"),
				    std::string::npos);
				continue;
			}
			EXPECT_EQ(r.status, 65);
			EXPECT_EQ(r.err, "tolvane: \"" + c.pattern + why);
		}
	}
	// -b writes its name into a pattern; -Q escapes every brace, and the
	// count is the plain text it is.
	run_result r = search({"-b", "x{256}"});
	EXPECT_EQ(r.status, 65);
	EXPECT_EQ(r.err, "tolvane: \"(^|/)x{256}$" + why);
	for (const char *option : {"-b", "-f"}) {
		SCOPED_TRACE(option);
		r = search({"-Q", option, "x{256}"});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out,
		    "Port:\tone-1\nFiles:\tshare/x{256}\n\n1 ports, 1 files\n");
	}
	// A "{" that repeats nothing is the library's to refuse in its words.
	r = search({"-f", "{256}"});
	EXPECT_EQ(r.status, 65);
	EXPECT_EQ(r.err.find("repetition count"), std::string::npos) << r.err;
}

TEST_F(Patterns, APatternTooLargeToCompileIsRefusedAtOnce)
{
	port("a/one", "bin/one\nshare/aaa\n");
	index(index_line("one-1", "a/one") + "\n");
	ASSERT_EQ(update().status, 0);
	const std::string why
	    = "\": pattern too large to compile within 256 MiB\n";
	const struct {
		std::vector<std::string> args;
		int status;
		std::string err;
	} cases[] = {
	    // Hundreds of MB to a few GB in glibc's compile, refused before
	    // it begins.
	    {{"-f", "(a{0,255}){0,255}"}, 65,
		"tolvane: \"(a{0,255}){0,255}" + why},
	    {{"-f", "((a{0,15}){0,15}){0,255}$"}, 65,
		"tolvane: \"((a{0,15}){0,15}){0,255}$" + why},
	    {{"-n", "x?{255}{255}{255}"}, 65,
		"tolvane: \"x?{255}{255}{255}" + why},
	    {{"-w", "(|x){255}{255}"}, 65, "tolvane: \"(|x){255}{255}" + why},
	    {{"-k", "(a{,255}){,255}"}, 65, "tolvane: \"(a{,255}){,255}" + why},
	    // Large but within the bound: compiled and searched.
	    {{"-f", "^share/(a{0,64}){0,64}$"}, 0, ""},
	    {{"-b", "(one|a{0,255}){0,3}"}, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 30));
		run_result r = search(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.err);
		if (c.status == 0) {
			EXPECT_EQ(r.out.substr(0, 12), "Port:\tone-1\n");
		}
	}
}

TEST_F(Patterns, ACompileThatTheEstimateReadsTooLowIsEndedAtTwiceTheBound)
{
	port("a/one", "bin/one\nshare/aaa\n");
	index(index_line("one-1", "a/one") + "\n");
	ASSERT_EQ(update().status, 0);
	// Anchors of several conditions in a run, or in repeated groups: glibc
	// copies their conditions onto copies, gigabytes for a dozen bytes
	// that the estimate puts at a few MB. The bound lowered to 16 MiB,
	// the compile is ended at 32 MiB.
	const std::string why
	    = "\": pattern too large to compile within 16 MiB\n";
	const env_list env = {{"TOLVANE_OUTFIELDS", "name"},
	    {"TOLVANE_FAULT_BOUND", "pattern-memory:16777216"}};
	for (const auto &args : std::vector<std::vector<std::string>> {
		 {"-f", "(\\ba?){0,255}"}, {"-n", "((^|$)a?){0,128}"},
		 {"-f", "((^|b)(x*){1,49}){1,12}"}}) {
		SCOPED_TRACE(args[1]);
		run_result r = tolvane(args, env);
		EXPECT_EQ(r.status, 65);
		EXPECT_EQ(r.err, "tolvane: \"" + args[1] + why);
	}
	// What passes no bound is searched.
	run_result r = tolvane({"-f", "^share/(a{0,16}){0,16}$"}, env);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.substr(0, 12), "Port:\tone-1\n");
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
