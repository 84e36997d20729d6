// What the store survives, seen from outside: a second update while one
// runs, an update killed at each step, a full disk, a store base that cannot
// be made, damaged and odd input, and valgrind on the stand-in tree.
#include <sys/param.h>
#include <sys/mount.h>
#include <sys/uio.h>
#include <sys/stat.h>

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"
#include "testlib/messages.h"

namespace fs = std::filesystem;

// A ports tree whose make is a script: -V INDEXFILE prints INDEX-14,
// show-plist prints <port>/plist. Files in a port's directory change what
// show-plist does: "hold" makes it mark "started" and wait for "release"
// first, "kill" makes it kill the update (its parent) with SIGKILL after
// printing and linger a while, as a make that outlives the update would.
static const char RELIABILITY_MAKE[] = R"sh(*'-V INDEXFILE'*) echo INDEX-14 ;;
*show-plist*)
	if [ -f "$2/hold" ]; then
		: > "$2/started"; n=0
		while [ ! -f "$2/release" ] && [ $n -lt 600 ]; do
			sleep 0.05; n=$((n + 1))
		done
	fi
	cat "$2/plist"
	if [ -f "$2/kill" ]; then kill -9 $PPID; sleep 2; fi ;;
)sh";

class Reliability : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(RELIABILITY_MAKE);
	}
	void TearDown() override
	{
		// An update left waiting by a failed test must not hold the
		// lock against the tests after it.
		if (!background_status.empty()) {
			for (const auto &e :
			    fs::recursive_directory_iterator(ports))
				if (e.path().filename() == "hold")
					write_file(
					    e.path().parent_path() / "release",
					    "");
			wait_for(background_status);
		}
		FakeTree::TearDown();
	}

	// The status file of an update started in the background, if any.
	std::string background_status;

	// Waits up to 30 seconds for path to appear.
	static bool wait_for(const std::string &path)
	{
		for (int i = 0; i < 600; i++) {
			if (path_exists(path))
				return true;
			std::this_thread::sleep_for(
			    std::chrono::milliseconds(50));
		}
		return false;
	}

	// The store in directory d, or "absent" when it has neither file.
	static std::string store_in(const std::string &d)
	{
		if (!path_exists(d + "/index") && !path_exists(d + "/plist"))
			return "absent";
		return "index:\n" + read_file(d + "/index") + "plist:\n"
		    + read_file(d + "/plist");
	}
	static void lay_store(const std::string &d, const std::string &store)
	{
		size_t at = store.find("plist:\n");
		write_file(d + "/index", store.substr(7, at - 7));
		write_file(d + "/plist", store.substr(at + 7));
	}
	static std::string live_store()
	{
		return store_in(live_store_dir());
	}
};

TEST_F(Reliability, ASecondUpdateStopsAtOnceWhileOneRuns)
{
	port("a/one", "bin/one\n");
	port("b/two", "bin/two\n");
	index(index_line("one-1", "a/one") + "\n" + index_line("two-1", "b/two")
	    + "\n");
	ASSERT_EQ(update().status, 0);
	const std::string before = live_store();

	// The first update waits inside make for b/two, holding the lock.
	index(index_line("one-2", "a/one") + "\n" + index_line("two-2", "b/two")
	    + "\n");
	write_file(ports + "/b/two/hold", "");
	std::string status = world / "first.status";
	background_status = status;
	run_result bg = run_program("/bin/sh",
	    {"sh", "-c",
		"( '" TEST_TOLVANE "' -u > '" + world / "first.out" + "' 2> '"
		    + world / "first.err" + "'; echo $? > '" + status
		    + "' ) &"},
	    {}, {bin});
	ASSERT_EQ(bg.status, 0);
	ASSERT_TRUE(wait_for(ports + "/b/two/started"));
	const std::string new_dir = live_store_dir() + ".new";
	const std::string half_written = store_in(new_dir);

	write_file(log, "");
	run_result second = tolvane({"-u", "-v"});
	EXPECT_EQ(second.status, 75);
	EXPECT_EQ(second.err,
	    "tolvane: " + store_base() + ": another update is running\n");
	EXPECT_EQ(read_file(log).find("show-plist"), std::string::npos);
	EXPECT_EQ(live_store(), before);
	EXPECT_EQ(store_in(new_dir), half_written);

	// Searches take no lock: they read the live store meanwhile.
	run_result search
	    = tolvane({"-n", "one"}, {{"TOLVANE_OUTFIELDS", "name"}});
	EXPECT_EQ(search.status, 0) << search.err;
	EXPECT_EQ(search.out, "Port:\tone-1\n\n1 ports\n");

	write_file(ports + "/b/two/release", "");
	ASSERT_TRUE(wait_for(status));
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_EQ(read_file(status), "0\n") << read_file(world / "first.err");
	EXPECT_EQ(live("plist"), "1|bin/one\n2|bin/two\n");
	EXPECT_NE(live("index").find("one-2"), std::string::npos);

	// The lock went with the process that held it.
	EXPECT_EQ(update().status, 0);
}

// Where an update is killed, and what the store directories then hold:
// the previous store ("old"), the complete new one ("new"), or nothing.
struct kill_case {
	const char *where;
	env_list env;
	bool kill_in_make;
	const char *live, *new_dir, *old_dir; // after a refresh is killed
	const char *first_live;		      // after a first update is killed
};

TEST_F(Reliability, AKilledUpdateLeavesTheOldStoreOrTheCompleteNewOne)
{
	const kill_case cases[] = {
	    {"while make runs", {}, true, "old", nullptr, "absent", "absent"},
	    {"while the new files are written",
		{{"TOLVANE_FAULT", "port-written:2"}}, false, "old", nullptr,
		"absent", "absent"},
	    {"before the first rename", {{"TOLVANE_FAULT", "before-renames"}},
		false, "old", "new", "absent", "absent"},
	    {"between the renames", {{"TOLVANE_FAULT", "between-renames"}},
		false, "absent", "new", "old", "absent"},
	    {"after the second rename", {{"TOLVANE_FAULT", "after-renames"}},
		false, "new", "absent", "old", "new"},
	};
	// The refresh changes a/one and c/three, keeps b/two, adds d/four.
	port("a/one", "bin/one\nshare/one/a\n");
	port("b/two", "bin/two\n");
	port("c/three", "bin/three\n");
	const std::string index_old = index_line("one-1", "a/one") + "\n"
	    + index_line("two-1", "b/two") + "\n"
	    + index_line("three-1", "c/three") + "\n";
	index(index_old);
	ASSERT_EQ(update().status, 0);
	const std::string old_store = live_store();

	port("a/one", "bin/one\nshare/one/b\n");
	port("c/three", "bin/three\nbin/three-more\n");
	port("d/four", "bin/four\n");
	const std::string index_new = index_line("one-2", "a/one") + "\n"
	    + index_line("two-1", "b/two") + "\n"
	    + index_line("three-2", "c/three") + "\n"
	    + index_line("four-1", "d/four") + "\n";
	index(index_new);
	ASSERT_EQ(update().status, 0);
	const std::string new_store = live_store();
	ASSERT_NE(new_store, old_store);

	auto expect_dirs = [&](const char *live, const char *new_dir,
			       const char *old_dir) {
		auto named = [&](const char *what) {
			return std::string(what) == "old" ? old_store
			    : std::string(what) == "new"  ? new_store
							  : what;
		};
		EXPECT_EQ(live_store(), named(live));
		if (new_dir != nullptr) {
			EXPECT_EQ(store_in(live_store_dir() + ".new"),
			    named(new_dir));
		}
		EXPECT_EQ(store_in(live_store_dir() + ".old"), named(old_dir));
	};
	auto expect_next_update_completes = [&]() {
		for (const char *f : {"kill", "hold"})
			unlink((ports + "/c/three/" + f).c_str());
		run_result r = update();
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(live_store(), new_store);
		EXPECT_FALSE(path_exists(live_store_dir() + ".new"));
		EXPECT_FALSE(path_exists(live_store_dir() + ".old"));
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.where);
		clear_store_base();
		lay_store(live_store_dir(), old_store);
		if (c.kill_in_make)
			write_file(ports + "/c/three/kill", "");
		run_result r = update({"-u"}, c.env);
		EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
		expect_dirs(c.live, c.new_dir, c.old_dir);
		if (std::string(c.live) == "absent") {
			run_result s = tolvane({"-n", "one"});
			EXPECT_EQ(s.status, 64);
		}
		expect_next_update_completes();

		SCOPED_TRACE("first update");
		clear_store_base();
		if (c.kill_in_make)
			write_file(ports + "/c/three/kill", "");
		r = update({"-u"}, c.env);
		EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
		EXPECT_EQ(live_store(),
		    c.first_live == std::string("new") ? new_store
						       : c.first_live);
		expect_next_update_completes();
	}
}

TEST_F(Reliability, TheNewFilesAndTheSwapReachTheDiskInOrder)
{
	if (access("/usr/bin/strace", X_OK) != 0)
		GTEST_SKIP() << "strace is not installed";
	port("a/one", "bin/one\n");
	index(index_line("one-1", "a/one") + "\n");
	ASSERT_EQ(update().status, 0);
	std::string trace = world / "trace";
	run_result r = run_program("/usr/bin/strace",
	    {"strace", "-y", "-o", trace, "-e",
		"trace=fsync,fdatasync,rename,renameat,renameat2", TEST_TOLVANE,
		"-u"},
	    {{"ASAN_OPTIONS", "allocator_may_return_null=1:detect_leaks=0"}},
	    {bin});
	if (r.status != 0 && read_file(trace).empty())
		GTEST_SKIP() << "strace cannot trace here: " << r.err;
	ASSERT_EQ(r.status, 0) << r.err;

	// The calls on the store, in order, with the paths they name.
	const std::string dir = live_store_dir();
	std::vector<std::string> calls;
	std::regex sync_re(R"(^f(?:data)?sync\(\d+<([^>]*)>\) = 0)");
	std::regex rename_re(
	    R"re(^rename(?:at2?)?\((?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]*)", (?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]*)")re");
	std::istringstream lines(read_file(trace));
	std::string line;
	while (std::getline(lines, line)) {
		std::smatch m;
		if (std::regex_search(line, m, sync_re))
			calls.push_back("sync " + m[1].str());
		else if (std::regex_search(line, m, rename_re))
			calls.push_back(
			    "rename " + m[1].str() + " " + m[2].str());
	}
	const std::string base = fs::canonical(store_base()).string();
	const std::string real = base + dir.substr(store_base().size());
	EXPECT_EQ(calls,
	    (std::vector<std::string> {"sync " + real + ".new/source",
		"sync " + real + ".new/index", "sync " + real + ".new/plist",
		"sync " + real + ".new/flavors", "sync " + real + ".new/search",
		"sync " + real + ".new", "rename " + dir + " " + dir + ".old",
		"rename " + dir + ".new " + dir, "sync " + base}))
	    << read_file(trace);
}

// The limits of a tmpfs: its size in bytes and its number of inodes, each
// null for the system's default.
struct tmpfs_limits {
	const char *size;
	const char *inodes;
};

#if defined(__linux__) || defined(__FreeBSD__)
#define TOLVANE_HAVE_TMPFS_MOUNT 1

// Mounts a tmpfs with limits on dir, or changes the limits of the one
// mounted there when update is set; returns mount(2)'s result.
static int
mount_tmpfs(const std::string &dir, tmpfs_limits limits, bool update)
{
#if defined(__linux__)
	std::string options;
	if (limits.size != nullptr)
		options += std::string("size=") + limits.size;
	if (limits.inodes != nullptr)
		options += std::string(options.empty() ? "" : ",")
		    + "nr_inodes=" + limits.inodes;
	return mount("tolvane-test", dir.c_str(), "tmpfs",
	    update ? MS_REMOUNT : 0, options.c_str());
#else
	std::vector<std::string> pairs = {"fstype", "tmpfs", "fspath", dir};
	if (limits.size != nullptr)
		pairs.insert(pairs.end(), {"size", limits.size});
	if (limits.inodes != nullptr)
		pairs.insert(pairs.end(), {"inodes", limits.inodes});
	std::vector<iovec> iov;
	for (std::string &item : pairs)
		iov.push_back({item.data(), item.size() + 1});
	return nmount(iov.data(), static_cast<unsigned>(iov.size()),
	    update ? static_cast<int>(MNT_UPDATE) : 0);
#endif
}

// Unmounts the file system on dir, even while it is in use.
static int
unmount_dir(const std::string &dir)
{
#if defined(__linux__)
	return umount2(dir.c_str(), MNT_DETACH);
#else
	return unmount(dir.c_str(), MNT_FORCE);
#endif
}
#endif

// A tmpfs mounted on the test build's store base for one test, as root.
class FullDisk : public Reliability {
    protected:
	bool mounted = false;

	void SetUp() override
	{
		Reliability::SetUp();
		fs::create_directories(store_base());
	}
#ifdef TOLVANE_HAVE_TMPFS_MOUNT
	void TearDown() override
	{
		if (mounted)
			unmount_dir(store_base());
		Reliability::TearDown();
	}
	// Mounts a tmpfs with limits on the store base; false when that is
	// not allowed here.
	bool mount_base(tmpfs_limits limits)
	{
		if (mount_tmpfs(store_base(), limits, false) != 0)
			return false;
		mounted = true;
		return true;
	}
	void remount_base(tmpfs_limits limits)
	{
		ASSERT_EQ(mount_tmpfs(store_base(), limits, true), 0)
		    << strerror(errno);
	}
	void unmount_base()
	{
		ASSERT_EQ(unmount_dir(store_base()), 0) << strerror(errno);
		mounted = false;
	}
#endif
};

TEST_F(FullDisk, AFullStoreBaseEndsTheUpdateAndKeepsTheLiveStore)
{
#ifndef TOLVANE_HAVE_TMPFS_MOUNT
	GTEST_SKIP() << "no tmpfs mount with a size and inode limit here";
#else
	// A big packing list fills the space; too few inodes stop the
	// directory or a file of the new store from being made. The tmpfs's
	// root and the live store (its directory, index, plist, flavors,
	// search index and source) take seven inodes.
	const std::string big = std::string(3000, 'f') + "\n";
	const std::string dir = live_store_dir();
	const struct {
		tmpfs_limits limits;
		int status;
		std::string err; // a regular expression
	} cases[] = {
	    {{"65536", nullptr}, 74,
		"tolvane: (fprintf|fclose)\\(\\): " + dir
		    + "\\.new/(plist|index): No space left on device\n"},
	    {{nullptr, "7"}, 73,
		"tolvane: mkdir\\(\\): " + dir
		    + "\\.new: No space left on device\n"},
	    {{nullptr, "8"}, 73,
		"tolvane: fopen\\(\\): " + dir
		    + "\\.new/index: No space left on device\n"},
	    {{nullptr, "9"}, 73,
		"tolvane: fopen\\(\\): " + dir
		    + "\\.new/plist: No space left on device\n"},
	    {{nullptr, "10"}, 73,
		"tolvane: fopen\\(\\): " + dir
		    + "\\.new/flavors: No space left on device\n"},
	    {{nullptr, "11"}, 73,
		"tolvane: fopen\\(\\): " + dir
		    + "\\.new/search: No space left on device\n"},
	    {{nullptr, "12"}, 73,
		"tolvane: fopen\\(\\): " + dir
		    + "\\.new/source: No space left on device\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("size ")
		    + (c.limits.size ? c.limits.size : "default") + ", inodes "
		    + (c.limits.inodes ? c.limits.inodes : "default"));
		if (!mount_base(c.limits))
			GTEST_SKIP()
			    << "cannot mount a tmpfs on the store base ("
			    << strerror(errno) << "): run as root";
		port("a/one", "bin/one\n");
		index(index_line("one-1", "a/one") + "\n");
		ASSERT_EQ(update().status, 0);
		const std::string before = live_store();

		std::string plist;
		for (int i = 0; i < 100; i++)
			plist += big;
		port("a/one", plist);
		index(index_line("one-2", "a/one") + "\n");
		run_result r = update();
		EXPECT_EQ(r.status, c.status);
		EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err)))
		    << r.err;
		EXPECT_EQ(live_store(), before);

		// With room again, the next update completes.
		remount_base({"4194304", "100"});
		r = update();
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(live("plist").size(), 100 * (2 + big.size()));
		EXPECT_FALSE(path_exists(dir + ".new"));
		unmount_base();
		clear_store_base();
		fs::create_directories(store_base());
	}
#endif
}

TEST_F(Reliability, AStoreBaseThatCannotBeMadeEndsWith73)
{
	port("a/one", "bin/one\n");
	index(index_line("one-1", "a/one") + "\n");
	const std::string base = store_base();
	const fs::path parent = fs::path(base).parent_path();
	const std::string aside = parent.string() + ".aside";

	// The base's parent is a file: mkdir finds no directory to work in.
	fs::remove_all(base);
	fs::rename(parent, aside);
	write_file(parent.string(), "not a directory\n");
	run_result r = update();
	fs::remove(parent);
	fs::rename(aside, parent);
	EXPECT_EQ(r.status, 73);
	EXPECT_EQ(r.err, "tolvane: mkdir(): " + base + ": Not a directory\n");
	EXPECT_EQ(read_file(log).find("show-plist"), std::string::npos);

	// The base itself is a file: the lock cannot open it.
	write_file(base, "not a directory\n");
	r = update();
	EXPECT_EQ(r.status, 73);
	EXPECT_EQ(r.err, "tolvane: open(): " + base + ": Not a directory\n");
	EXPECT_EQ(read_file(base), "not a directory\n");
	fs::remove(base);

	// No right to write in the base's parent: as root, the update runs as
	// nobody; anyone else loses the directory's write bits.
	if (!open_to_nobody())
		GTEST_SKIP() << "setpriv is not installed";
	if (geteuid() == 0) {
		r = as_nobody({"-u"});
	} else {
		fs::permissions(
		    parent, fs::perms::owner_write, fs::perm_options::remove);
		r = update();
		fs::permissions(
		    parent, fs::perms::owner_write, fs::perm_options::add);
	}
	EXPECT_EQ(r.status, 73);
	EXPECT_EQ(r.err, "tolvane: mkdir(): " + base + ": Permission denied\n");
	EXPECT_FALSE(path_exists(base));
}

// One line of the bad input table: what it changes in the ports tree or the
// store, the run, and what that must give.
struct bad_input {
	const char *name;
	std::function<void()> prepare;
	std::vector<std::string> args;
	int status;
	std::string err;
	// Checks the output and what the run left; when absent, the store
	// must be the one the case started from.
	std::function<void(const run_result &)> check;
};

// Each bad input starts from a store of two ports, one file each, and the
// ports tree that made it.
class BadInput : public Reliability {
    protected:
	std::string stored;

	void SetUp() override
	{
		Reliability::SetUp();
		reset_tree();
		ASSERT_EQ(update().status, 0);
		stored = live_store();
	}
	void reset_tree()
	{
		port("a/one", "bin/one\n");
		port("b/two", "bin/two\n");
		index(index_line("one-1", "a/one") + "\n"
		    + index_line("two-1", "b/two") + "\n");
	}
	void run_cases(const std::vector<bad_input> &cases)
	{
		for (const auto &c : cases) {
			SCOPED_TRACE(c.name);
			clear_store_base();
			lay_store(live_store_dir(), stored);
			reset_tree();
			c.prepare();
			write_file(log, "");
			run_result r
			    = tolvane(c.args, {{"TOLVANE_OUTFIELDS", "name"}});
			EXPECT_EQ(r.status, c.status);
			EXPECT_EQ(r.err, c.err);
			if (c.check)
				c.check(r);
			else
				EXPECT_EQ(live_store(), stored);
		}
	}
	// Expects a second update on the same tree to reuse every stored
	// packing list and to write the same store again.
	void expect_stable_refresh()
	{
		const std::string before = live_store();
		run_result r = update();
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(read_file(log).find("show-plist"), std::string::npos);
		EXPECT_EQ(live_store(), before);
	}
	// Expects a search to print out.
	void expect_search(
	    const std::vector<std::string> &args, const std::string &out)
	{
		run_result r = tolvane(args, {{"TOLVANE_OUTFIELDS", "name"}});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, out);
	}
	// The store's index line for the port one with the comment given.
	std::string stored_one(
	    const std::string &pkg, const std::string &comment = "a comment")
	{
		return "1|" + index_line(pkg, "a/one", comment) + "\n";
	}
	std::string stored_two()
	{
		return "2|" + index_line("two-1", "b/two") + "\n";
	}
};

TEST_F(BadInput, WhatTheUpdateReads)
{
	const std::string cut = "tolvane: Cannot parse INDEX line for one-2\n";
	const std::string two = index_line("two-1", "b/two") + "\n";
	const std::string long_comment(1 << 20, 'c');
	const std::string long_file = "share/" + std::string(1 << 20, 'l');
	run_cases({
	    {"12 fields",
		[&] {
			std::string line = index_line("one-2", "a/one");
			index(line.substr(0, line.rfind('|')) + "\n" + two);
		},
		{"-u"}, 65, cut, nullptr},
	    {"14 fields",
		[&] { index(index_line("one-2", "a/one") + "|more\n" + two); },
		{"-u"}, 65, cut, nullptr},
	    {"a NUL byte ends the line before its last fields",
		[&] {
			index(index_line(
				  "one-2", "a/one", with_nuls("before\0after"))
			    + "\n" + two);
		},
		{"-u"}, 65, cut, nullptr},
	    {"a NUL byte in the last field or a file name cuts it there",
		[&] {
			index(index_line("one-2", "a/one") + with_nuls("\0x")
			    + "\n" + two);
			// Two whole lines, the first cut by its NUL.
			port("a/one", with_nuls("bin/o\0ne\nbin/x\n"));
		},
		{"-u"}, 0, "",
		[&](const run_result &) {
			EXPECT_EQ(
			    live("index"), stored_one("one-2") + stored_two());
			EXPECT_EQ(
			    live("plist"), "1|bin/o\n1|bin/x\n2|bin/two\n");
		}},
	    {"CR LF line ends: the CR is data",
		[&] {
			index(index_line("one-2", "a/one") + "\r\n"
			    + index_line("two-1", "b/two") + "\r\n");
			port("a/one", "bin/one\r\nbin/x\r\n");
		},
		{"-u"}, 0, "",
		[&](const run_result &) {
			EXPECT_EQ(live("index"),
			    "1|" + index_line("one-2", "a/one") + "\r\n2|"
				+ index_line("two-1", "b/two") + "\r\n");
			EXPECT_EQ(live("plist"),
			    "1|bin/one\r\n1|bin/x\r\n2|bin/two\n");
			expect_stable_refresh();
		}},
	    {"a 1 MiB INDEX line and a 1 MiB file name",
		[&] {
			index(index_line("one-2", "a/one", long_comment) + "\n"
			    + two);
			port("a/one", long_file + "\n");
		},
		{"-u"}, 0, "",
		[&](const run_result &) {
			EXPECT_EQ(live("index"),
			    stored_one("one-2", long_comment) + stored_two());
			EXPECT_EQ(
			    live("plist"), "1|" + long_file + "\n2|bin/two\n");
			expect_search(
			    {"-i", "^c+$"}, "Port:\tone-2\n\n1 ports\n");
			expect_search({"-f", "^share/l+$", "-o", "rawfiles"},
			    long_file + "\n");
			expect_stable_refresh();
		}},
	    {"bytes above 127 are kept and matched bytewise",
		[&] {
			index(index_line(
				  "caf\xe9-2", "a/one", "\xc3\xa9t\xc3\xa9")
			    + "\n" + two);
			port("a/one", "share/caf\xc3\xa9\nbin/\xff\n");
		},
		{"-u"}, 0, "",
		[&](const run_result &) {
			EXPECT_EQ(live("index"),
			    stored_one("caf\xe9-2", "\xc3\xa9t\xc3\xa9")
				+ stored_two());
			EXPECT_EQ(live("plist"),
			    "1|share/caf\xc3\xa9\n1|bin/\xff\n2|bin/two\n");
			expect_search(
			    {"-n", "\xe9"}, "Port:\tcaf\xe9-2\n\n1 ports\n");
			expect_search(
			    {"-f", "\xff$", "-o", "rawfiles"}, "bin/\xff\n");
			expect_stable_refresh();
		}},
	    {"\"|\" inside file names",
		[&] {
			index(index_line("one-2", "a/one") + "\n" + two);
			port("a/one", "share/a|b\n|lead\nend|\n");
		},
		{"-u"}, 0, "",
		[&](const run_result &) {
			EXPECT_EQ(live("plist"),
			    "1|share/a|b\n1||lead\n1|end|\n2|bin/two\n");
			expect_search(
			    {"-L", "a/one"}, "share/a|b\n|lead\nend|\n");
			expect_search(
			    {"-f", "^\\|lead$", "-o", "rawfiles"}, "|lead\n");
			expect_stable_refresh();
		}},
	    {"an empty INDEX makes an empty store", [&] { index(""); }, {"-u"},
		0, "",
		[&](const run_result &) {
			EXPECT_EQ(live_store(), "index:\nplist:\n");
			expect_search({"-n", "."}, "0 ports\n");
		}},
	    {"a missing INDEX", [&] { unlink((ports + "/INDEX-14").c_str()); },
		{"-u"}, 66,
		"tolvane: fopen(): " + ports
		    + "/INDEX-14: No such file or directory\n"
		      "tolvane: hint: "
		    + ports + " is no ports tree: it has no Mk/bsd.port.mk\n",
		nullptr},
	});
}

TEST_F(BadInput, WhatTheStoreHolds)
{
	const std::string dir = live_store_dir();
	const std::string one = index_line("one-1", "a/one");
	const std::string two = index_line("two-1", "b/two");
	const std::string missing = "tolvane: Database does not exist, please "
				    "create it first using the -u option\n"
				    "tolvane: hint: no store in "
	    + dir + "; tolvane -u creates it\n";
	// Ids are read as unsigned numbers and keep their low 32 bits, so
	// the index and the plist agree on them however long they are.
	auto wide_ids = [&](const std::string &id) {
		return [&, id] {
			lay_store(dir,
			    "index:\n" + id + "|" + one + "\n2|" + two
				+ "\nplist:\n" + id + "|bin/one\n2|bin/two\n");
		};
	};
	auto reused_by_refresh = [&](const run_result &r) {
		EXPECT_EQ(r.out, "bin/one\n");
		run_result u = update();
		EXPECT_EQ(u.status, 0) << u.err;
		EXPECT_EQ(read_file(log).find("show-plist"), std::string::npos);
		EXPECT_EQ(live_store(), stored);
	};
	run_cases({
	    {"ids beyond 32 bits", wide_ids("4294967297"), {"-L", "a/one"}, 0,
		"", reused_by_refresh},
	    {"ids beyond 64 bits", wide_ids("99999999999999999999"),
		{"-L", "a/one"}, 0, "", reused_by_refresh},
	    {"empty store files", [&] { lay_store(dir, "index:\nplist:\n"); },
		{"-n", "."}, 0, "",
		[&](const run_result &r) {
			EXPECT_EQ(r.out, "0 ports\n");
			run_result u = update();
			EXPECT_EQ(u.status, 0) << u.err;
			EXPECT_EQ(live_store(), stored);
		}},
	    {"an empty plist", [&] { write_file(dir + "/plist", ""); },
		{"-f", "."}, 0, "",
		[&](const run_result &r) {
			EXPECT_EQ(r.out, "0 ports, 0 files\n");
			expect_search(
			    {"-n", "one"}, "Port:\tone-1\n\n1 ports\n");
		}},
	    {"a missing plist is no store",
		[&] { unlink((dir + "/plist").c_str()); }, {"-n", "one"}, 64,
		missing,
		[&](const run_result &) {
			run_result u = update();
			EXPECT_EQ(u.status, 0) << u.err;
			EXPECT_EQ(live_store(), stored);
		}},
	    {"a missing index is no store",
		[&] { unlink((dir + "/index").c_str()); }, {"-L", "a/one"}, 64,
		missing,
		[&](const run_result &) {
			run_result u = update();
			EXPECT_EQ(u.status, 0) << u.err;
			EXPECT_EQ(live_store(), stored);
		}},
	});
}

// Valgrind needs a build without the sanitizers: scripts/test.sh makes one
// beside the test build and runs this test there.
#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_SANITIZED 1
#endif
#endif

TEST(Valgrind, UpdateAndSearchOfTheStandInTree)
{
#ifdef TOLVANE_SANITIZED
	GTEST_SKIP() << "built with sanitizers; the plain build runs this";
#endif
	if (access("/usr/bin/valgrind", X_OK) != 0)
		FAIL()
		    << "valgrind is not installed (apt-get install valgrind)";
	if (access("/usr/bin/bmake", X_OK) != 0)
		FAIL() << "bmake is not installed";
	clear_store_base();
	scratch_dir world;
	const std::string tree = copy_ports_tree(world.path);
	const std::string bin = bmake_bin(world / "bin");
	const env_list env = ports_tree_env(tree);
	run_result made = make_ports_index(tree, bin);
	ASSERT_EQ(made.status, 0) << made.err;

	const std::vector<std::string> valgrind
	    = {"valgrind", "-q", "--error-exitcode=1", "--leak-check=full",
		"--errors-for-leak-kinds=definite",
		"--suppressions=" TEST_SOURCE_DIR "/tests/valgrind/re2.supp",
		TEST_TOLVANE};
	auto run = [&](const std::vector<std::string> &args) {
		std::vector<std::string> argv = valgrind;
		argv.insert(argv.end(), args.begin(), args.end());
		return run_program("/usr/bin/valgrind", argv, env, {bin});
	};
	// A first update, a refresh that reuses every packing list, and
	// searches through the index and through the plist.
	for (const auto &args :
	    std::vector<std::vector<std::string>> {{"-u", "-vv"}, {"-u"},
		{"-b", "sudo"}, {"-L", "textproc/oddnames"},
		{"-D", "gettext", "-o", "name,path"},
		{"-f", "bin/", "-o", "rawfiles"}}) {
		SCOPED_TRACE(testing::PrintToString(args));
		run_result r = run(args);
		EXPECT_EQ(r.status, 0) << r.err;
		if (args[0] == "-b") {
			EXPECT_NE(
			    r.out.find("security/sudo"), std::string::npos)
			    << r.out;
		}
	}
	clear_store_base();
}
