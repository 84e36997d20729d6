// The program's frame seen from outside: the ports-directory query, -V, the
// usage text and every misuse, and how a failing make ends the program.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/testlib.h"

// Runs the program as a child process against a make placed in a scratch directory, and compares
// exit status, standard output and standard error with exact expected text. The make is either a
// small logging script whose ending a test picks, or bmake where the real answer matters. The
// usage text is read once, before any test runs, and the misuse tests share it as the expected
// ending of standard error.
static const std::string USAGE
    = read_file(std::string(TEST_SOURCE_DIR) + "/tests/e2e/golden/usage.txt");

class Spine : public testing::Test {
    protected:
	scratch_dir world;
	// Built from world, so it must stay declared after it: members are initialized in declaration
	// order.
	std::string bin = world / "bin";

	// A make that logs its arguments and then runs body.
	void fake_make(const std::string &body)
	{
		// body comes last, so its exit status or signal is what the caller of make sees. "$*"
		// joins the arguments with spaces, giving one log line per call, and >> keeps the lines of
		// earlier calls in the same test.
		write_script(bin + "/make",
		    "printf '%s\\n' \"$*\" >> " + world / "make.log" + "\n"
			+ body);
	}
	run_result run(const std::vector<std::string> &args)
	{
		return run_tolvane(args, {}, {bin});
	}
};

TEST_F(Spine, VersionWithRealMake)
{
	bmake_bin(bin);
	run_result r = run({"-V"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "tolvane 1.3.5\n");
	EXPECT_EQ(r.err, "");
}

TEST_F(Spine, NoArgumentsGiveTheUsageTextByteForByte)
{
	// With an empty golden text, a program that printed nothing would pass the comparison below.
	ASSERT_FALSE(USAGE.empty());
	bmake_bin(bin);
	run_result r = run({});
	EXPECT_EQ(r.status, 64);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, USAGE);
}

// The one table of misuses; no arguments and getopt's own complaints are
// in the tests around it. Each misuse but -h gets one line saying what was
// wrong, in the program's message form, before the usage text.
TEST_F(Spine, EveryMisuseGivesItsReasonAndTheUsageText)
{
	// This make has to succeed: a failing one ends the program before the arguments are judged,
	// even when there are none.
	fake_make("echo /usr/ports");
	const std::string no_mode
	    = "no search criterion (such as -n, -f or name=) and no -u";
	const std::string no_criteria
	    = "-u updates the store and takes no search criteria";
	const std::string bare = ": a pattern needs an option that says what "
				 "it matches, such as -n or -b (or name= or "
				 "key=)";
	const std::string late = ": options go before the name= and key= "
				 "arguments";
	struct {
		std::vector<std::string> args;
		std::string reason; // empty: the usage text alone
	} cases[] = {
	    {{"-h"}, ""},
	    {{"-u", "-n", "x"}, no_criteria},
	    {{"-u", "name=x"}, no_criteria},
	    {{"-n", "x", "-u"}, no_criteria},
	    {{"-u", "-L", "a/b"}, no_criteria},
	    {{"-S"}, no_mode},
	    {{"-I"}, no_mode},
	    {{"-X"}, no_mode},
	    {{"-o", "name"}, no_mode},
	    {{"-Q"}, no_mode},
	    {{"-t"}, no_mode},
	    {{"-v"}, no_mode},
	    {{"foo"}, "foo" + bare},
	    {{"sudo", "name=x"}, "sudo" + bare},
	    {{"name=x", "a.b*"}, "a.b*" + bare},
	    {{"-"}, "-" + bare},
	    {{"/usr/local/bin/sudo"},
		"/usr/local/bin/sudo: a path needs -W before it (the ports "
		"that install it), or -f"},
	    {{"-u", "sudo"}, "sudo" + bare},
	    {{"key=a", "-n", "b"}, "-n" + late},
	    {{"name=py", "-o", "name"}, "-o" + late},
	    {{"-K", "-n", "sudo"},
		"-K is for an update (-u), not for a search"},
	    {{"-K"}, "-K is for an update (-u), not for a search"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		run_result r = run(c.args);
		EXPECT_EQ(r.status, 64);
		EXPECT_EQ(r.out, "");
		// The parentheses keep USAGE outside the choice. For -h the expected text is USAGE alone;
		// for a lone -K it is "tolvane: -K is for an update (-u), not for a search", a newline,
		// then USAGE.
		EXPECT_EQ(r.err,
		    (c.reason.empty() ? "" : "tolvane: " + c.reason + "\n")
			+ USAGE);
	}
}

TEST_F(Spine, GetoptComplainsBeforeTheUsageText)
{
	fake_make("echo /usr/ports");
	// getopt's wording differs between libcs; its line comes first.
	for (auto args : {std::vector<std::string> {"-Z", "-V"},
		 std::vector<std::string> {"-n"}}) {
		SCOPED_TRACE(args[0]);
		run_result r = run(args);
		EXPECT_EQ(r.status, 64);
		EXPECT_EQ(r.out, "");
		// Must stop the test on failure: with a shorter text the size subtraction below would wrap
		// around and the iterator range would end before it begins. Strictly greater also demands
		// something ahead of the usage text.
		ASSERT_GT(r.err.size(), USAGE.size());
		EXPECT_EQ(r.err.substr(r.err.size() - USAGE.size()), USAGE);
		// Searching backwards from position 0 can match only at the very start, so this is a
		// prefix test.
		EXPECT_EQ(r.err.rfind("tolvane: ", 0), 0u) << r.err;
		// Counts newlines only in the part ahead of the usage text, so exactly one complaint line
		// is allowed.
		EXPECT_EQ(
		    std::count(r.err.begin(), r.err.end() - USAGE.size(), '\n'),
		    1);
	}
}

// Here -V stands first and wins over the unknown letter and the stray word behind it. With -Z
// first, the test above expects 64 and the usage text.
TEST_F(Spine, VersionAfterAnUnknownLetterStillWins)
{
	fake_make("echo /usr/ports");
	run_result r = run({"-V", "-Z", "junk"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "tolvane 1.3.5\n");
}

TEST_F(Spine, AsksMakeForThePortsDirectoryFirst)
{
	fake_make("echo /usr/ports");
	run_result r = run({"-V"});
	EXPECT_EQ(r.status, 0);
	// Compares the whole log, so a second call to make would fail this too.
	EXPECT_EQ(read_file(world / "make.log"),
	    "-f " + aux_makefile() + " -V PORTSDIR\n");
}

TEST_F(Spine, FailingMakeEndsTheProgramBeforeAnythingElse)
{
	// An ordinary exit code of make becomes the program's own, while death by signal gives 71
	// whatever the signal. $$ is the script's own process id, so the script kills itself. What it
	// echoed before failing must not reach standard output.
	struct {
		const char *name;
		const char *body;
		int status;
		const char *err;
	} cases[] = {
	    {"exit 2 after two lines", "echo a; echo b; exit 2", 2,
		"tolvane: make: exited with error 2\n"},
	    {"exit 1", "exit 1", 1, "tolvane: make: exited with error 1\n"},
	    {"killed by signal 9", "echo a; kill -9 $$", 71,
		"tolvane: make: exited on signal 9\n"},
	    {"terminated by signal 15", "kill -15 $$", 71,
		"tolvane: make: exited on signal 15\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_make(c.body);
		// An empty argument list would otherwise end in 64 with the usage text; here make's
		// failure has to come first.
		for (auto args : {std::vector<std::string> {"-V"},
			 std::vector<std::string> {}}) {
			run_result r = run(args);
			EXPECT_EQ(r.status, c.status);
			EXPECT_EQ(r.out, "");
			EXPECT_EQ(r.err, c.err);
		}
	}
}

TEST_F(Spine, NoMakeOnThePathGives69)
{
	std::string empty = world / "empty";
	write_file(empty + "/.keep", "");
	// PATH is this one directory, which holds no make. The failed execvp is reported like a make
	// that exited with 69, hence two messages before the hint.
	run_result r = run_tolvane({"-V"}, {{"PATH", empty}});
	EXPECT_EQ(r.status, 69);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err,
	    "tolvane: execvp(): make: No such file or directory\n"
	    "tolvane: make: exited with error 69\n"
	    "tolvane: hint: no make on the PATH: tolvane needs FreeBSD's make "
	    "(on Linux, bmake first on the PATH as make)\n");
}

TEST_F(Spine, AMakeThatCannotBeExecutedIsNoMissingMake)
{
	// Found but not executable: execvp's own reason, and no hint.
	write_file(bin + "/make", "");
	run_result r = run_tolvane({"-V"}, {{"PATH", bin}});
	EXPECT_EQ(r.status, 69);
	EXPECT_EQ(r.err,
	    "tolvane: execvp(): make: Permission denied\n"
	    "tolvane: make: exited with error 69\n");
}

TEST_F(Spine, PortsDirectoryFromRealMake)
{
	bmake_bin(bin);
	struct {
		const char *name;
		env_list env;
		std::string expect;
	} cases[] = {
	    {"default", {}, "/usr/ports\n"},
	    {"environment", {{"PORTSDIR", "/home/ports"}}, "/home/ports\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		env_list env = c.env;
		// Calls make directly with the query the program sends, to check the auxiliary Makefile's
		// own answer: its default, and that PORTSDIR from the environment overrides it.
		run_result r = run_program(bin + "/make",
		    {"make", "-f", aux_makefile(), "-V", "PORTSDIR"}, env,
		    {bin});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, c.expect);
	}
}
