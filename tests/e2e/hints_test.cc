// The hints that follow some messages: GNU make where a BSD make is needed,
// a ports tree without its INDEX, a directory that is no ports tree, and
// the store a search looked for; after a search on a terminal, why a file
// search found nothing and that the store is older than its INDEX; and no
// hint where none applies.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

// The hints after a file search that found nothing, written for a user at a
// terminal alone, on a store of four ports: two list only license files
// (relative or absolute), one has a real list, and one an entry that only
// looks like a license file.
class EmptySearchHints : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make("");
		std::string dir = live_store_dir();
		write_file(dir + "/index",
		    line(1, "sudo-1.9", "security/sudo")
			+ line(2, "lic-1", "misc/lic")
			+ line(3, "abs-1", "misc/abs")
			+ line(4, "look-1", "misc/look"));
		write_file(dir + "/plist",
		    "1|bin/sudo\n"
		    "1|share/licenses/sudo-1.9/LICENSE\n"
		    "2|share/licenses/lic-1/catalog.mk\n"
		    "2|share/licenses/lic-1/BSD\n"
		    "3|/usr/local/share/licenses/abs-1/LICENSE\n"
		    "4|xshare/licenses/look-1/LICENSE\n");
	}
	static std::string line(
	    int id, const std::string &name, const std::string &origin)
	{
		return std::to_string(id) + "|" + name + "|/usr/ports/" + origin
		    + "|/usr/local|c|d|m@example.org|misc||||||\n";
	}
	run_result on_terminal(const std::vector<std::string> &args) const
	{
		std::vector<std::string> argv {PROG};
		argv.insert(argv.end(), args.begin(), args.end());
		return run_on_terminal(TEST_TOLVANE, argv, {}, {bin});
	}
};

TEST_F(EmptySearchHints, OnATerminalAfterAnEmptyFileSearchOnly)
{
	const std::string relative
	    = "tolvane: hint: packing-list entries are stored relative to "
	      "their port's prefix (bin/sudo, not /usr/local/bin/sudo); -W "
	      "takes an installed path\n";
	const std::string licenses
	    = "tolvane: hint: 2 of the store's 4 packing lists hold only "
	      "license files: those ports' files are known once they are "
	      "built\n";
	const std::string none = "0 ports, 0 files\n";
	struct {
		std::vector<std::string> args;
		std::string out; // on the terminal: the result, then the hints
	} cases[] = {
	    {{"-f", "/usr/local/bin/sudo"}, none + relative + licenses},
	    {{"-f", "^/usr/local/bin/sudo$"}, none + relative + licenses},
	    {{"-Q", "-f", "/usr/local/bin/sudo"}, none + relative + licenses},
	    {{"-f", "sbin/sudo"}, none + licenses},
	    {{"-n", "sudo", "-f", "LICENSE$"},
		"Port:\tsudo-1.9\nFiles:\tshare/licenses/sudo-1.9/LICENSE\n\n"
		"1 ports, 1 files\n"},
	    {{"-n", "lic", "-f", "bin/"}, none + licenses},
	    {{"-f", "/nowhere", "-o", "rawfiles"}, relative + licenses},
	    {{"-b", "sudo", "-o", "name"},
		"Port:\tsudo-1.9\nFiles:\tbin/sudo\n\n1 ports, 1 files\n"},
	    {{"-f", "/usr/local/share/licenses/", "-o", "rawfiles"},
		"/usr/local/share/licenses/abs-1/LICENSE\n"},
	    // No file criterion: nothing to say about packing lists.
	    {{"-n", "nothing"}, "0 ports\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		std::vector<std::string> args = c.args;
		if (std::find(args.begin(), args.end(), "-o") == args.end()) {
			args.push_back("-o");
			args.push_back("name");
		}
		run_result r = on_terminal(args);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, c.out);
		// Through pipes: the same result, and no hint.
		r = tolvane(args);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		std::string result = c.out.substr(0, c.out.find("tolvane: "));
		EXPECT_EQ(r.out, result);
	}
}

TEST_F(EmptySearchHints, NotWhenStandardErrorIsNoTerminal)
{
	std::vector<std::string> argv {PROG, "-f", "/usr/local/bin/sudo"};
	run_result r
	    = run_on_terminal(TEST_TOLVANE, argv, {}, {bin}, 200, true);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "0 ports, 0 files\n");
	EXPECT_EQ(r.err, "");
}

// The hint, on a terminal, that the tree's INDEX has changed since the
// update that built the store read it.
class StaleStoreHint : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make("*'-V INDEXFILE'*) echo INDEX-14 ;;\n"
			   "*show-plist*) cat \"$2/plist\" ;;\n");
		port("a/one", "bin/one\n");
		index_lines({index_line("one-1", "a/one")});
	}
	run_result on_terminal(const std::vector<std::string> &args) const
	{
		std::vector<std::string> argv {PROG};
		argv.insert(argv.end(), args.begin(), args.end());
		return run_on_terminal(TEST_TOLVANE, argv, {}, {bin});
	}
	// Sets the INDEX's modification time seconds from now.
	void index_mtime_in(int seconds) const
	{
		struct timespec times[2];
		clock_gettime(CLOCK_REALTIME, &times[0]);
		times[0].tv_sec += seconds;
		times[1] = times[0];
		ASSERT_EQ(utimensat(AT_FDCWD, (ports + "/INDEX-14").c_str(),
			      times, 0),
		    0);
	}
};

TEST_F(StaleStoreHint, AfterTheIndexChangesUntilTheNextUpdate)
{
	const std::string result = "Port:\tone-1\n\n1 ports\n";
	const std::string hint = "tolvane: hint: the store is older than "
	    + ports + "/INDEX-14; tolvane -u refreshes it\n";
	const std::vector<std::string> search = {"-n", "one", "-o", "name"};
	index_mtime_in(-100);
	ASSERT_EQ(update().status, 0);
	std::string index = live("index"), plist = live("plist");

	run_result r = on_terminal(search);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, result);

	// A newer INDEX: the hint on a terminal, and nothing through pipes.
	index_mtime_in(-50);
	r = on_terminal(search);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, result + hint);
	r = tolvane(search);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, result);
	EXPECT_EQ(r.err, "");

	// An INDEX set back in time is no newer: the store is what it read.
	index_mtime_in(-200);
	EXPECT_EQ(on_terminal(search).out, result);

	// The next update reads it again, and writes the same store files.
	index_mtime_in(-50);
	ASSERT_EQ(update().status, 0);
	EXPECT_EQ(on_terminal(search).out, result);
	EXPECT_EQ(live("index"), index);
	EXPECT_EQ(live("plist"), plist);
	// Two updates in a row leave no .old store behind.
	ASSERT_EQ(update().status, 0);
	EXPECT_FALSE(path_exists(live_store_dir() + ".old"));
}

TEST_F(StaleStoreHint, NoneWithoutTheRecordOrTheIndex)
{
	ASSERT_EQ(update().status, 0);
	index_mtime_in(100);
	const std::vector<std::string> search = {"-n", "one", "-o", "name"};
	// A store written before the record was kept, and an INDEX gone.
	std::string saved = live("source");
	ASSERT_EQ(unlink((live_store_dir() + "/source").c_str()), 0);
	run_result r = on_terminal(search);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "Port:\tone-1\n\n1 ports\n");
	write_file(live_store_dir() + "/source", saved);
	ASSERT_EQ(unlink((ports + "/INDEX-14").c_str()), 0);
	r = on_terminal(search);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "Port:\tone-1\n\n1 ports\n");
}
