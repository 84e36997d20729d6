// The update seen from outside, with a fake make: which ports run make, the
// exact store files written, the progress messages, and how failures leave
// the live store.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

// A ports tree whose make is a script: -V INDEXFILE prints the content of
// ports/indexfile, or INDEX-14 without it; show-plist prints <port>/plist and
// then exits with the status in <port>/fail when that file exists.
static const char UPDATE_MAKE[] = R"sh(*'-V INDEXFILE'*)
	cat '@PORTS@/indexfile' 2>/dev/null || echo INDEX-14 ;;
*show-plist*)
	cat "$2/plist"
	if [ -f "$2/fail" ]; then exit $(cat "$2/fail"); fi ;;
)sh";

// Swaps in the scripted make and pins the job count to 1. The update below hides FakeTree's member
// of the same name, so a test that calls update() gets the one-job form.
class Update : public FakeTree {
    protected:
	void SetUp() override
	{
		// The override replaces the base's SetUp, so it must call it; otherwise a store left by an
		// interrupted run would turn a first update into a refresh.
		FakeTree::SetUp();
		// The arms take the port's directory from $2, which works because a show-plist call starts
		// with "-C <dir>".
		write_make(UPDATE_MAKE);
	}
	// These tests follow make's calls in their order: one at a time.
	run_result update(const std::vector<std::string> &args = {"-u"},
	    env_list env = {}) const
	{
		// env is a by-value copy, so the caller's list stays as it was. build_env copies its
		// entries as they come, so a test that passed its own TOLVANE_JOBS would put the name in
		// the environment twice.
		env.push_back({"TOLVANE_JOBS", "1"});
		return FakeTree::update(args, env);
	}
};

TEST_F(Update, FirstUpdateWritesEveryPortInIndexOrder)
{
	// Covers three kinds of packing-list line: paths are stored, the @comment line is dropped, and
	// the empty line is kept as "1|".
	port("a/one", "bin/one\n@comment x\nshare/one/README\n\n");
	// Only an @ line, so two stores no paths. It still takes number 2, which is why the library of
	// c/three is stored under 3.
	port("b/two", "@dir share/two\n");
	port("c/three", "lib/libthree.so\n");
	index(index_line("one-1.0", "a/one") + "\n"
	    + index_line("two-2.0_1", "b/two") + "\n"
	    + index_line("three-3", "c/three") + "\n");
	run_result r = update();
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(live("plist"),
	    "1|bin/one\n1|share/one/README\n1|\n3|lib/libthree.so\n");
	EXPECT_EQ(live("index"),
	    "1|" + index_line("one-1.0", "a/one") + "\n2|"
		+ index_line("two-2.0_1", "b/two") + "\n3|"
		+ index_line("three-3", "c/three") + "\n");
	// Compares the whole log, so both the number of make calls and their order matter: the ports
	// directory, the INDEX name, then one show-plist for each port in INDEX order. With more than
	// one job the last three could swap.
	EXPECT_EQ(read_file(log),
	    "-f " + aux_makefile() + " -V PORTSDIR\n" + "-C " + ports
		+ " -V INDEXFILE\n" + "-C " + ports + "/a/one -f " + ports
		+ "/a/one/Makefile -f " + aux_makefile() + " show-plist\n"
		+ "-C " + ports + "/b/two -f " + ports + "/b/two/Makefile -f "
		+ aux_makefile() + " show-plist\n" + "-C " + ports
		+ "/c/three -f " + ports + "/c/three/Makefile -f "
		+ aux_makefile() + " show-plist\n");
	// Neither working directory may remain beside the live store after a successful run.
	EXPECT_FALSE(path_exists(live_store_dir() + ".new"));
	EXPECT_FALSE(path_exists(live_store_dir() + ".old"));
}

TEST_F(Update, RefreshReusesUnchangedPortsInStoredOrder)
{
	// The names run backwards from z to v, so a refresh that sorted the stored lines instead of
	// keeping their order would fail.
	port("a/one", "z\ny\nx\nw\nv\n");
	port("b/two", "two/a\n");
	port("c/three", "three/a\n");
	port("d/four", "four/a\n");
	index(index_line("one-1.0", "a/one") + "\n"
	    + index_line("two-2.0", "b/two") + "\n"
	    + index_line("three-3", "c/three") + "\n"
	    + index_line("four-4", "d/four") + "\n");
	// Fills the store that the second run reads its old data from.
	ASSERT_EQ(update().status, 0);

	// two gets a new version, three moves, one gains a port before it;
	// the packing lists in the tree change so reuse is visible.
	port("a/one", "changed\n");
	port("b/two", "two/new\n");
	port("e/three", "three/moved\n");
	port("0/new", "new/file\n");
	// one-1.0 moves from first to second place with its version unchanged, two goes from 2.0 to
	// 2.1, and three-3 has a new path. renamed-4 keeps both path and version, so its data is
	// reused although the package name differs: ports are matched by path and version.
	index(index_line("new-0.1", "0/new") + "\n"
	    + index_line("one-1.0", "a/one") + "\n"
	    + index_line("two-2.1", "b/two") + "\n"
	    + index_line("three-3", "e/three") + "\n"
	    + index_line("renamed-4", "d/four") + "\n");
	run_result r = update({"-u", "-vv"});
	ASSERT_EQ(r.status, 0) << r.err;
	// update empties the log first, so these are the second run's calls alone. The parentheses
	// around the vector keep the preprocessor from splitting the macro's arguments at the commas
	// inside the braces.
	EXPECT_EQ(plist_calls(),
	    (std::vector<std::string> {"-C " + ports + "/0/new",
		"-C " + ports + "/b/two", "-C " + ports + "/e/three"}));
	// The five lines of a/one come from the store, renumbered from 1 to 2. "changed" would appear
	// here if make had been asked again.
	EXPECT_EQ(live("plist"),
	    "1|new/file\n2|z\n2|y\n2|x\n2|w\n2|v\n3|two/new\n4|three/moved\n"
	    "5|four/a\n");
	EXPECT_EQ(r.err,
	    "Creating store\nUsing data from existent store\n"
	    "==> 0/new\n===> 0/new not found in store, recreating data\n"
	    "==> a/one\n===> a/one using stored data\n"
	    "==> b/two\n===> b/two versions differ, recreating data\n"
	    "==> e/three\n===> e/three not found in store, recreating data\n"
	    "==> d/four\n===> d/four using stored data\n");

	// A third run with nothing changed runs make only for the queries.
	r = update();
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(plist_calls().empty());
	EXPECT_EQ(live("plist"),
	    "1|new/file\n2|z\n2|y\n2|x\n2|w\n2|v\n3|two/new\n4|three/moved\n"
	    "5|four/a\n");
}

TEST_F(Update, VerboseLevels)
{
	port("a/one", "f\n");
	// Both lines name a/one. The second package name has no "-", so the whole name serves as its
	// version in the messages below.
	index(index_line("one-1.0", "a/one") + "\n"
	    + index_line("noversion", "a/one") + "\n");
	// Also creates the store that the cases below expect to find, so it has to run before them.
	run_result quiet = update({"-u"});
	EXPECT_EQ(quiet.err, "");
	struct {
		const char *flag;
		const char *err;
	} cases[] = {
	    {"-v", "Creating store\nUsing data from existent store\n"},
	    {"-vvv",
		"Creating store\nUsing data from existent store\n"
		"==> a/one\n===> a/one INDEX version: 1.0\n"
		"===> a/one STORE version: 1.0\n"
		"===> a/one using stored data\n"
		"==> a/one\n===> a/one INDEX version: noversion\n"
		"===> a/one STORE version: noversion\n"
		"===> a/one using stored data\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.flag);
		run_result r = update({"-u", c.flag});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, c.err);
	}
	// Without a store there is nothing to compare with, so the fresh run prints INDEX versions but
	// no STORE versions.
	clear_store_base();
	run_result fresh = update({"-u", "-vvv"});
	EXPECT_EQ(fresh.err,
	    "Creating store\nPrevious store does not exist, creating from "
	    "scratch\n==> a/one\n===> a/one INDEX version: 1.0\n"
	    "==> a/one\n===> a/one INDEX version: noversion\n");
}

TEST_F(Update, FailingShowPlistLeavesTheLiveStoreAlone)
{
	port("a/one", "one\n");
	port("b/two", "two\n");
	index(index_line("one-1", "a/one") + "\n" + index_line("two-1", "b/two")
	    + "\n");
	// A good run first, so that there is a live store to preserve.
	ASSERT_EQ(update().status, 0);
	std::string index_before = live("index"), plist_before = live("plist");

	// Both versions change from 1 to 2. With the old versions the stored data would be reused,
	// show-plist would not run and the fail file would have no effect.
	index(index_line("one-2", "a/one") + "\n" + index_line("two-2", "b/two")
	    + "\n");
	// The script prints the packing list of b/two before it exits with 3, so the failure comes
	// after output has already arrived. The same 3 becomes the status of the update.
	write_file(ports + "/b/two/fail", "3");
	run_result r = update();
	EXPECT_EQ(r.status, 3);
	EXPECT_EQ(r.err,
	    "tolvane: b/two: make show-plist failed\n"
	    "tolvane: make: exited with error 3\n");
	EXPECT_EQ(live("index"), index_before);
	EXPECT_EQ(live("plist"), plist_before);
	// The unfinished store stays behind under .new; the live one is replaced only by a run that
	// completes.
	EXPECT_TRUE(path_exists(live_store_dir() + ".new"));

	// The next good run replaces the partial .new and completes.
	unlink((ports + "/b/two/fail").c_str());
	r = update();
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(live("plist"), "1|one\n2|two\n");
	EXPECT_FALSE(path_exists(live_store_dir() + ".new"));
}

TEST_F(Update, IndexfileQueryAnswers)
{
	port("a/one", "one\n");
	// No INDEX-14 is written in this test, so taking the first line of the answer would fail to
	// open a file.
	write_file(ports + "/INDEX-other", index_line("one-1", "a/one") + "\n");
	// Two lines: the last names the file.
	write_file(ports + "/indexfile", "INDEX-14\nINDEX-other\n");
	run_result r = update();
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(live("plist"), "1|one\n");

	// No line: the empty path cannot be opened.
	write_file(ports + "/indexfile", "");
	r = update();
	EXPECT_EQ(r.status, 66);
	// The parentheses of fopen() are empty because the path is. The hint follows because the fake
	// tree has no Mk directory.
	EXPECT_EQ(r.err,
	    "tolvane: fopen(): : No such file or directory\n"
	    "tolvane: hint: "
		+ ports + " is no ports tree: it has no Mk/bsd.port.mk\n");
}

TEST_F(Update, IndexLinesThatAreNotPorts)
{
	port("a/one", "one\n");
	// index_line gives 13 fields. Adding "|x" makes 14, and a bare "|" also makes 14 because the
	// last one is empty; the short line has 2 fields plus the ten from a to j, so 12.
	struct {
		const char *name;
		std::string index;
		int status;
		std::string err;
	} cases[] = {
	    {"14 fields", index_line("one-1", "a/one") + "|x\n", 65,
		"tolvane: Cannot parse INDEX line for one-1\n"},
	    {"trailing separator", index_line("one-1", "a/one") + "|\n", 65,
		"tolvane: Cannot parse INDEX line for one-1\n"},
	    {"12 fields", "short-1|" + ports + "/a/one|a|b|c|d|e|f|g|h|i|j\n",
		65, "tolvane: Cannot parse INDEX line for short-1\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		index(c.index);
		run_result r = update();
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.err);
		// The store is not cleared between cases, so an index written by an earlier case would
		// show up here too.
		EXPECT_FALSE(path_exists(live_store_dir() + "/index"));
	}
}

TEST_F(Update, EmptyLinesAreSkippedAndTheLastLineNeedsNoNewline)
{
	port("a/one", "one\n");
	port("b/two", "two");
	// Empty lines stand before and between the ports, yet the ports are numbered 1 and 2: an empty
	// line takes no number. Neither the last INDEX line nor the packing list of b/two ends in a
	// newline, but the stored lines do.
	index("\n" + index_line("one-1", "a/one") + "\n\n"
	    + index_line("two-1", "b/two"));
	run_result r = update();
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(live("index"),
	    "1|" + index_line("one-1", "a/one") + "\n2|"
		+ index_line("two-1", "b/two") + "\n");
	EXPECT_EQ(live("plist"), "1|one\n2|two\n");
}

TEST_F(Update, LongPortPathsAreKeptWhole)
{
	// The path is 154 characters long: "cat/" and 150 times "p".
	std::string dir = "cat/" + std::string(150, 'p');
	port(dir, "long/file\n");
	index(index_line("long-1", dir) + "\n");
	run_result r = update({"-u", "-vv"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(plist_calls(),
	    std::vector<std::string> {"-C " + ports + "/" + dir});
	EXPECT_EQ(live("index"), "1|" + index_line("long-1", dir) + "\n");
	EXPECT_EQ(live("plist"), "1|long/file\n");
	EXPECT_NE(r.err.find("==> " + dir + "\n"), std::string::npos) << r.err;

	// And it is found again by the refresh.
	r = update({"-u", "-vv"});
	ASSERT_EQ(r.status, 0) << r.err;
	// A path cut short in the stored index would not match the one in INDEX, and make would be
	// called again.
	EXPECT_TRUE(plist_calls().empty());
	EXPECT_NE(r.err.find("===> " + dir + " using stored data\n"),
	    std::string::npos);
}

TEST_F(Update, PortsDirectoryComesFromMakeOrFromH)
{
	port("a/one", "one\n");
	index(index_line("one-1", "a/one") + "\n");
	// index_line puts ports in front of a/one, so this INDEX in the other directory still leads to
	// a port that exists in the fake tree.
	write_file(
	    world / "other/INDEX-14", index_line("one-1", "a/one") + "\n");
	run_result r = update({"-u", "-H", world / "other"});
	EXPECT_EQ(r.status, 0) << r.err;
	// The / of scratch_dir binds tighter than +, so the directory is joined before the text around
	// it.
	EXPECT_NE(
	    read_file(log).find("-C " + world / "other" + " -V INDEXFILE"),
	    std::string::npos);
	// With -H, messages show the port path after the ports directory.
	r = update({"-u", "-vv", "-H", ports + "/"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("==> a/one\n"), std::string::npos) << r.err;
}

TEST_F(Update, MessagesNameAPortByItsPathAfterThePortsDirectory)
{
	port("a/one", "one\n");
	// An INDEX made elsewhere names its ports under /usr/ports.
	std::string elsewhere = "/usr/ports/" + std::string(200, 'x') + "/a";
	// The sibling case guards against a plain prefix test: ports + "-old/a/one" begins with ports,
	// but no "/" follows there, so the path is shown whole. It is also shown whole when nothing
	// would be left after the ports directory.
	struct {
		const char *what;
		std::string ports_dir;
		std::string path;
		std::string shown;
	} cases[] = {
	    {"below the ports directory", ports, ports + "/a/one", "a/one"},
	    {"a ports directory given with a \"/\"", ports + "//",
		ports + "/a/one", "a/one"},
	    {"an INDEX made elsewhere", ports, elsewhere, elsewhere},
	    {"a directory beside it whose name begins with its name", ports,
		ports + "-old/a/one", ports + "-old/a/one"},
	    {"the ports directory itself", ports, ports + "/", ports + "/"},
	    {"a path shorter than the ports directory", ports, "/a", "/a"},
	};
	// Most of these paths do not exist on disk. The script still exits with 0 for them: cat fails,
	// but the if that follows finds no fail file and ends with status 0.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Written by hand because index_line would put ports in front of each path. Seven filled
		// fields and six empty ones make the required 13.
		write_file(c.ports_dir + "/INDEX-14",
		    "one-1|" + c.path + "|/usr/local|c|" + c.path
			+ "/pkg-descr|m@example.org|cat||||||\n");
		clear_store_base();
		run_result r = update({"-u", "-vv", "-H", c.ports_dir});
		EXPECT_EQ(r.status, 0) << r.err;
		std::vector<std::string> shown;
		size_t pos = 0, nl;
		while ((nl = r.err.find('\n', pos)) != std::string::npos) {
			// Picks the port headings only; a "===> " line differs at its third character.
			if (r.err.compare(pos, 4, "==> ") == 0)
				shown.push_back(r.err.substr(pos, nl - pos));
			pos = nl + 1;
		}
		EXPECT_EQ(shown, std::vector<std::string> {"==> " + c.shown});
	}
}
