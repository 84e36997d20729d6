// What lies at the store's places, seen from outside: a search stopped
// between opening the store and reading its plist while an update swaps in
// the next store, searches that meet a swap and start over, a search that
// starts between the swap's two renames, symbolic links and FIFOs at the
// live store, .new, .old and the files of .new, an update that finds a swap
// left half done, unreadable stores and an INDEX that is no file.
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

namespace fs = std::filesystem;

static const char PLACES_MAKE[] = R"sh(*'-V INDEXFILE'*) echo INDEX-14 ;;
*show-plist*) cat "$2/plist" ;;
)sh";

class StorePlaces : public FakeTree {
    protected:
	std::string dir = live_store_dir();

	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(PLACES_MAKE);
	}
	// Writes and stores generation n: ports one-n and two-n, each with
	// the file bin/<name>-n.
	void generation(int n)
	{
		std::string v = std::to_string(n);
		port("a/one", "bin/one-" + v + "\n");
		port("b/two", "bin/two-" + v + "\n");
		index(index_line("one-" + v, "a/one") + "\n"
		    + index_line("two-" + v, "b/two") + "\n");
	}
	// The -f . result of generation n.
	std::string found(int n)
	{
		std::string v = std::to_string(n);
		return "Port:\tone-" + v + "\n" + "Files:\tbin/one-" + v
		    + "\n\nPort:\ttwo-" + v + "\nFiles:\tbin/two-" + v
		    + "\n\n2 ports, 2 files\n";
	}
	run_result search(const std::vector<std::string> &args) const
	{
		return tolvane(args, {{"TOLVANE_OUTFIELDS", "name"}});
	}
	// Starts the search -f . (or -f pattern) that stops itself at the
	// fault point; its
	// output and messages go to out and err. Returns its pid once it has
	// stopped.
	pid_t stopped_search(const char *point, const std::string &out,
	    const std::string &err, const char *pattern = ".") const
	{
		std::string path = "PATH=" + bin + ":" + getenv("PATH");
		fflush(nullptr);
		pid_t pid = fork();
		if (pid == 0) {
			int o = open(
			    out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			int e = open(
			    err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(o, 1);
			dup2(e, 2);
			putenv(const_cast<char *>(path.c_str()));
			setenv("TOLVANE_OUTFIELDS", "name", 1);
			setenv("TOLVANE_FAULT", point, 1);
			setenv("TOLVANE_FAULT_SIGNAL", "STOP", 1);
			execl(TEST_TOLVANE, PROG, "-f", pattern,
			    static_cast<char *>(nullptr));
			_exit(127);
		}
		int status;
		EXPECT_EQ(waitpid(pid, &status, WUNTRACED), pid);
		EXPECT_TRUE(WIFSTOPPED(status));
		return pid;
	}
	// Lets the stopped search go on and returns its status (128 + n when
	// killed by signal n).
	static int finish(pid_t pid)
	{
		int status;
		kill(pid, SIGCONT);
		EXPECT_EQ(waitpid(pid, &status, 0), pid);
		return WIFEXITED(status) ? WEXITSTATUS(status)
					 : 128 + WTERMSIG(status);
	}
};

TEST_F(StorePlaces, ASearchReadsOneGenerationWhileAnUpdateSwaps)
{
	generation(1);
	ASSERT_EQ(update().status, 0);
	generation(2);

	// The search stops itself once it has opened the store, before it
	// reads anything; meanwhile an update puts generation 2 in place.
	scratch_dir io;
	std::string out = io / "out", err = io / "err";
	pid_t pid = stopped_search("store-opened", out, err);
	run_result u = update();
	EXPECT_EQ(u.status, 0) << u.err;
	EXPECT_EQ(finish(pid), 0) << read_file(err);
	EXPECT_EQ(read_file(out), found(1));
	EXPECT_EQ(search({"-f", "."}).out, found(2));
}

TEST_F(StorePlaces, APlistThatShrinksUnderASearchEndsIt)
{
	// Read whole, or through the search index, whose blocks are read
	// whole before they are checked.
	for (const char *pattern : {".", "two-1$"}) {
		SCOPED_TRACE(pattern);
		generation(1);
		ASSERT_EQ(update().status, 0);
		scratch_dir io;
		std::string out = io / "out", err = io / "err";
		pid_t pid = stopped_search("store-opened", out, err, pattern);
		ASSERT_EQ(truncate((dir + "/plist").c_str(), 5), 0);
		EXPECT_EQ(finish(pid), 74);
		EXPECT_EQ(read_file(err),
		    "tolvane: " + dir
			+ "/plist: the file shrank during the search\n");
		EXPECT_EQ(read_file(out), "");
		clear_store_base();
	}
}

TEST_F(StorePlaces, ASearchThatMeetsASwapStartsOver)
{
	// Each search stops at a point where a swap can take the store from
	// under it; the test then moves the stores as the swap would, and
	// the search must find the store put in place, not report none.
	const struct {
		const char *what;
		const char *point;
		bool refresh; // a store was live before the swap
		std::function<void()> swap;
	} cases[] = {
	    {"the directory opened loses its files", "store-dir-opened", true,
		[&] {
			// A whole update: the directory the search holds
			// goes to .old and is removed.
			run_result u = update();
			EXPECT_EQ(u.status, 0) << u.err;
		}},
	    {"the live place is empty and .new goes as it is looked at",
		"store-missing", true, [&] { fs::rename(dir + ".new", dir); }},
	    {"the first store is between its renames", "store-missing", false,
		[&] { fs::rename(dir + ".new", dir); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		clear_store_base();
		generation(1);
		if (c.refresh) {
			ASSERT_EQ(update().status, 0);
		}
		generation(2);
		if (std::string(c.point) == "store-missing") {
			// An update stopped between its renames: no live
			// store, the complete one in .new.
			ASSERT_EQ(update({"-u"},
				      {{"TOLVANE_FAULT", "between-renames"}})
				      .status,
			    128 + SIGKILL);
			ASSERT_FALSE(path_exists(dir));
		}
		scratch_dir io;
		std::string out = io / "out", err = io / "err";
		pid_t pid = stopped_search(c.point, out, err);
		c.swap();
		EXPECT_EQ(finish(pid), 0) << read_file(err);
		EXPECT_EQ(read_file(out), found(2));
		EXPECT_EQ(read_file(err), "");
	}
}

TEST_F(StorePlaces, ASearchBetweenTheRenamesWaitsForTheNewStore)
{
	// An update stopped between its renames: a complete .new, and in
	// .old the previous store, if there was one.
	for (bool refresh : {true, false}) {
		SCOPED_TRACE(refresh ? "a refresh" : "the first update");
		clear_store_base();
		generation(1);
		if (refresh) {
			ASSERT_EQ(update().status, 0);
		}
		generation(2);
		ASSERT_EQ(update({"-u"}, {{"TOLVANE_FAULT", "between-renames"}})
			      .status,
		    128 + SIGKILL);
		ASSERT_FALSE(path_exists(dir));
		EXPECT_EQ(path_exists(dir + ".old"), refresh);

		// Nothing finishes the swap: the search gives up after its
		// wait.
		run_result r = search({"-f", "."});
		EXPECT_EQ(r.status, 64);
		EXPECT_EQ(r.err,
		    "tolvane: Database does not exist, please create it first "
		    "using the -u option\ntolvane: hint: no store in "
			+ dir + "; tolvane -u creates it\n");

		// The rename comes during the wait.
		std::thread renamer([&] {
			std::this_thread::sleep_for(
			    std::chrono::milliseconds(200));
			fs::rename(dir + ".new", dir);
		});
		r = search({"-f", "."});
		renamer.join();
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, found(2));
	}
}

TEST_F(StorePlaces, AnUpdateFinishesASwapLeftBetweenTheRenames)
{
	generation(1);
	ASSERT_EQ(update().status, 0);
	generation(2);
	ASSERT_EQ(update({"-u"}, {{"TOLVANE_FAULT", "between-renames"}}).status,
	    128 + SIGKILL);
	const std::string complete = read_file(dir + ".new/plist");

	// The next update takes .new as the live store and refreshes it:
	// every port is reused, none runs make.
	run_result r = update({"-u", "-v"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err,
	    "Creating store\nFinished the swap of an interrupted update\n"
	    "Using data from existent store\n");
	EXPECT_TRUE(plist_calls().empty());
	EXPECT_EQ(live("plist"), complete);
	EXPECT_FALSE(path_exists(dir + ".new"));
	EXPECT_FALSE(path_exists(dir + ".old"));
	EXPECT_EQ(search({"-f", "."}).out, found(2));

	// Other states are left to the update as before: a .new without
	// .old is written afresh from scratch.
	clear_store_base();
	fs::create_directories(dir + ".new");
	write_file(dir + ".new/index", "junk\n");
	write_file(dir + ".new/plist", "junk\n");
	r = update({"-u", "-v"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("from scratch"), std::string::npos) << r.err;
	EXPECT_EQ(plist_calls().size(), 2u);
}

TEST_F(StorePlaces, LinksAtTheStorePlacesAreNeverFollowed)
{
	generation(1);
	ASSERT_EQ(update().status, 0);
	const std::string stored_plist = live("plist");
	generation(2);
	// Another directory with files of the store's names, which no
	// update may write or remove.
	const std::string elsewhere = world / "elsewhere";
	write_file(elsewhere + "/index", "mine\n");
	write_file(elsewhere + "/plist", "mine\n");

	// What a failed update may leave at a place, each pointing outside
	// the store base; .new/<file> lies in a .new left behind.
	const struct {
		const char *place;
		std::string target;
	} links[] = {
	    {".new", elsewhere},
	    {".old", elsewhere},
	    {".new/index", elsewhere + "/index"},
	    {".new/plist", elsewhere + "/plist"},
	};
	for (const auto &c : links) {
		SCOPED_TRACE(c.place);
		if (std::string(c.place).find('/') != std::string::npos)
			fs::create_directories(dir + ".new");
		ASSERT_EQ(
		    symlink(c.target.c_str(), (dir + c.place).c_str()), 0);
		run_result r = update();
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(search({"-f", "."}).out, found(2));
		EXPECT_FALSE(path_exists(dir + ".new"));
		EXPECT_FALSE(path_exists(dir + ".old"));
		EXPECT_EQ(read_file(elsewhere + "/index"), "mine\n");
		EXPECT_EQ(read_file(elsewhere + "/plist"), "mine\n");
		struct stat sb;
		ASSERT_EQ(lstat(dir.c_str(), &sb), 0);
		EXPECT_TRUE(S_ISDIR(sb.st_mode));
		for (const char *file : {"/index", "/plist"}) {
			ASSERT_EQ(lstat((dir + file).c_str(), &sb), 0);
			EXPECT_TRUE(S_ISREG(sb.st_mode)) << file;
		}
		// The next update works as ever.
		r = update();
		EXPECT_EQ(r.status, 0) << r.err;
	}

	// A FIFO left in .new is replaced, never opened and waited on.
	for (const char *file : {"/index", "/plist"}) {
		SCOPED_TRACE(std::string("a FIFO at .new") + file);
		fs::create_directories(dir + ".new");
		ASSERT_EQ(mkfifo((dir + ".new" + file).c_str(), 0644), 0);
		run_result r = update();
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(search({"-f", "."}).out, found(2));
		EXPECT_FALSE(path_exists(dir + ".new"));
	}

	// A link in the live store's place is refused, by the update and by
	// a search, and left as it is.
	fs::remove_all(dir);
	ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
	const std::string refused = "tolvane: " + dir
	    + ": is a symbolic link, not a store directory\n";
	for (const auto &args : std::vector<std::vector<std::string>> {
		 {"-u"}, {"-f", "."}, {"-n", "one"}}) {
		SCOPED_TRACE(testing::PrintToString(args));
		run_result r = tolvane(args);
		EXPECT_EQ(r.status, 66);
		EXPECT_EQ(r.err, refused);
		EXPECT_TRUE(fs::is_symlink(dir));
		EXPECT_EQ(read_file(elsewhere + "/index"), "mine\n");
		EXPECT_FALSE(path_exists(dir + ".new"));
	}
	(void)stored_plist;
}

TEST_F(StorePlaces, MessagesSayWhatIsWrongWithTheStoreAndTheIndex)
{
	generation(1);
	ASSERT_EQ(update().status, 0);
	// Root reads whatever it likes: the runs that need a right taken
	// away run as nobody then, on a store only root may enter.
	const bool root = geteuid() == 0;
	if (!open_to_nobody())
		GTEST_SKIP() << "setpriv is not installed";
	const mode_t closed = root ? 0700 : 0;
	const struct {
		const char *what;
		std::function<void()> prepare;
		std::vector<std::string> args;
		int status;
		std::string err;
		bool as_other; // runs as nobody under root
	} cases[] = {
	    {"an unreadable store directory",
		[&] { chmod(dir.c_str(), closed); }, {"-n", "one"}, 66,
		"tolvane: open(): " + dir + ": Permission denied\n", true},
	    {"an unreadable store directory, update",
		[&] { chmod(dir.c_str(), closed); }, {"-u"}, 66,
		"tolvane: open(): " + dir + ": Permission denied\n", true},
	    {"an unreadable index",
		[&] { chmod((dir + "/index").c_str(), closed & 0600); },
		{"-n", "one"}, 66,
		"tolvane: open(): " + dir + "/index: Permission denied\n",
		true},
	    {"an index that is a directory",
		[&] {
			fs::remove(dir + "/index");
			fs::create_directories(dir + "/index");
		},
		{"-n", "one"}, 66,
		"tolvane: " + dir + "/index: not a regular file\n", false},
	    {"a plist that is a directory",
		[&] {
			fs::remove(dir + "/plist");
			fs::create_directories(dir + "/plist");
		},
		{"-u"}, 66, "tolvane: " + dir + "/plist: not a regular file\n",
		false},
	    {"a store that is a file",
		[&] {
			fs::remove_all(dir);
			write_file(dir, "x\n");
		},
		{"-n", "one"}, 66,
		"tolvane: open(): " + dir + ": Not a directory\n", false},
	    {"an INDEX that is a directory",
		[&] {
			fs::remove(ports + "/INDEX-14");
			fs::create_directories(ports + "/INDEX-14");
		},
		{"-u"}, 66,
		"tolvane: " + ports
		    + "/INDEX-14: not a regular file\ntolvane: hint: " + ports
		    + " is no ports tree: it has no Mk/bsd.port.mk\n",
		false},
	    // A FIFO is refused at once: no open waits for a writer.
	    {"an index that is a FIFO, search",
		[&] {
			fs::remove(dir + "/index");
			mkfifo((dir + "/index").c_str(), 0644);
		},
		{"-n", "one"}, 66,
		"tolvane: " + dir + "/index: not a regular file\n", false},
	    {"a plist that is a FIFO, search",
		[&] {
			fs::remove(dir + "/plist");
			mkfifo((dir + "/plist").c_str(), 0644);
		},
		{"-n", "one"}, 66,
		"tolvane: " + dir + "/plist: not a regular file\n", false},
	    {"an index that is a FIFO, update",
		[&] {
			fs::remove(dir + "/index");
			mkfifo((dir + "/index").c_str(), 0644);
		},
		{"-u"}, 66, "tolvane: " + dir + "/index: not a regular file\n",
		false},
	    {"a store that is a FIFO",
		[&] {
			fs::remove_all(dir);
			mkfifo(dir.c_str(), 0644);
		},
		{"-n", "one"}, 66,
		"tolvane: open(): " + dir + ": Not a directory\n", false},
	    {"an INDEX that is a FIFO",
		[&] {
			fs::remove(ports + "/INDEX-14");
			mkfifo((ports + "/INDEX-14").c_str(), 0644);
		},
		{"-u"}, 66,
		"tolvane: " + ports
		    + "/INDEX-14: not a regular file\ntolvane: hint: " + ports
		    + " is no ports tree: it has no Mk/bsd.port.mk\n",
		false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		c.prepare();
		run_result r = c.as_other && root
		    ? as_nobody(c.args, {{"TOLVANE_OUTFIELDS", "name"}})
		    : search(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.err);
		chmod(dir.c_str(), 0755);
		chmod((dir + "/index").c_str(), 0644);
		fs::remove_all(dir);
		fs::remove_all(ports + "/INDEX-14");
		generation(1);
		ASSERT_EQ(update().status, 0);
	}
}
