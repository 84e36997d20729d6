// The hints that follow some messages: GNU make where a BSD make is needed,
// a ports tree without its INDEX, a directory that is no ports tree, and
// the store a search looked for; and no hint where none applies.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

// A make that answers as GNU make does: its version line for --version,
// and for the ports-directory query its complaint about -V and a status
// of 2.
static const char GNU_LIKE_MAKE[]
    = "case \"$*\" in\n"
      "--version) echo 'GNU Make 4.3'; echo 'Built for x86_64-pc-linux-gnu' "
      ";;\n"
      "*) echo \"make: invalid option -- 'V'\" >&2; exit 2 ;;\n"
      "esac\n";

static const std::string GNU_HINT
    = "tolvane: hint: make is GNU make, and tolvane needs a BSD make: on "
      "Linux, bmake first on the PATH as make\n";

class Hints : public FakeTree { };

TEST_F(Hints, GnuMakeOnThePathIsNamed)
{
	write_script(bin + "/make", GNU_LIKE_MAKE);
	for (auto args : {std::vector<std::string> {"-V"},
		 std::vector<std::string> {"-n", "x"},
		 std::vector<std::string> {"-u"}}) {
		SCOPED_TRACE(args[0]);
		run_result r = tolvane(args);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err,
		    "make: invalid option -- 'V'\n"
		    "tolvane: make: exited with error 2\n"
			+ GNU_HINT);
	}
}

TEST_F(Hints, RealGnuMakeIsNamed)
{
	// Debian's make is GNU make; elsewhere there may be none.
	const char *gnu = "/usr/bin/make";
	run_result version = run_program(gnu, {"make", "--version"});
	if (version.status != 0 || version.out.rfind("GNU Make", 0) != 0)
		GTEST_SKIP() << gnu << " is no GNU make";
	std::string dir = world / "gnu";
	write_file(dir + "/.keep", "");
	ASSERT_EQ(symlink(gnu, (dir + "/make").c_str()), 0);
	run_result r = run_tolvane({"-V"}, {}, {dir});
	EXPECT_NE(r.status, 0);
	EXPECT_EQ(r.out, "");
	ASSERT_GE(r.err.size(), GNU_HINT.size());
	EXPECT_EQ(r.err.substr(r.err.size() - GNU_HINT.size()), GNU_HINT);
}

TEST_F(Hints, NoHintForOtherFailuresOfMake)
{
	for (const char *body : {"exit 3", "kill -9 $$"}) {
		SCOPED_TRACE(body);
		write_script(bin + "/make", body);
		run_result r = tolvane({"-V"});
		EXPECT_EQ(r.err.find("hint"), std::string::npos) << r.err;
	}
}

TEST_F(Hints, AMakeThatHangsOnItsVersionGivesNoHintAndHoldsNothing)
{
	// The ports query fails; asked for its version, make hangs. tolvane
	// ends with the query's failure, without a hint, well before its own
	// watchdog here would kill it, and leaves no make running.
	std::string pid_file = world / "version.pid";
	write_script(bin + "/make",
	    "case \"$*\" in\n"
	    "--version) echo $$ >'"
		+ pid_file
		+ "'; exec sleep 60 ;;\n"
		  "*) echo \"make: invalid option -- 'V'\" >&2; exit 2 ;;\n"
		  "esac\n");
	for (auto args : {std::vector<std::string> {"-V"},
		 std::vector<std::string> {"-u"}}) {
		SCOPED_TRACE(args[0]);
		std::vector<std::string> argv {
		    "timeout", "-s", "KILL", "20", TEST_TOLVANE};
		argv.insert(argv.end(), args.begin(), args.end());
		run_result r = run_program("/usr/bin/timeout", argv, {}, {bin});
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err,
		    "make: invalid option -- 'V'\n"
		    "tolvane: make: exited with error 2\n");
		std::string pid = read_file(pid_file);
		ASSERT_NE(pid, "");
		pid_t version = static_cast<pid_t>(std::stol(pid));
		EXPECT_NE(kill(version, 0), 0);
		kill(version, SIGKILL);
		unlink(pid_file.c_str());
	}
}

TEST_F(Hints, AStoreMissingIsNamed)
{
	write_make("");
	run_result r = tolvane({"-n", "x"});
	EXPECT_EQ(r.status, 64);
	EXPECT_EQ(r.err,
	    "tolvane: Database does not exist, please create it first using "
	    "the -u option\ntolvane: hint: no store in "
		+ live_store_dir() + "; tolvane -u creates it\n");
}

// The stand-in tree under bmake: a ports tree without its INDEX, and
// directories that are no ports tree.
class TreeHints : public PortsTreeCopy {
    protected:
	run_result update(const std::vector<std::string> &args) const
	{
		return run_tolvane(args, ports_tree_env(tree), {bin});
	}
	void SetUp() override
	{
		PortsTreeCopy::SetUp();
		clear_store_base();
	}
	void TearDown() override
	{
		clear_store_base();
	}
};

TEST_F(TreeHints, EachFailureBeforeTheIndexIsReadGetsItsHint)
{
	unlink((tree + "/INDEX-14").c_str());
	std::string plain = world / "plain";
	write_file(plain + "/Makefile", "all:\n");
	std::string nowhere = world / "nowhere";
	struct {
		std::vector<std::string> args;
		std::string tail; // the end of standard error
	} cases[] = {
	    {{"-u"},
		"/INDEX-14: No such file or directory\n"
		"tolvane: hint: the ports tree has no INDEX file yet: run make "
		"fetchindex (or make index) in "
		    + tree + "\n"},
	    {{"-u", "-H", plain},
		"tolvane: hint: " + plain
		    + " is no ports tree: it has no Mk/bsd.port.mk\n"},
	    {{"-u", "-H", nowhere},
		"tolvane: hint: " + nowhere
		    + " is no ports tree: there is no such directory\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		run_result r = update(c.args);
		EXPECT_NE(r.status, 0);
		EXPECT_EQ(r.out, "");
		ASSERT_GE(r.err.size(), c.tail.size()) << r.err;
		EXPECT_EQ(r.err.substr(r.err.size() - c.tail.size()), c.tail)
		    << r.err;
		EXPECT_EQ(r.err.find("hint"), r.err.rfind("hint")) << r.err;
	}
}
