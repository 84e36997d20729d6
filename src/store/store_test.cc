#include <sys/stat.h>
#include <sys/utsname.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/commit.h"
#include "store/port_record.h"
#include "store/store.h"
#include "store/store_fixture.h"
#include "testlib/messages.h"
#include "testlib/testlib.h"

TEST(StorePaths, NamesTheStoreAfterReleaseDigitsAndMachine)
{
	static const struct {
		const char *release;
		const char *machine;
		const char *dir;
	} cases[] = {
	    {"14.1-RELEASE", "amd64", "/b/14-amd64"},
	    {"13.2-STABLE", "arm64", "/b/13-arm64"},
	    {"14", "i386", "/b/14-i386"},
	    {"15.0-CURRENT", "amd64", "/b/15-amd64"},
	    {"CURRENT", "amd64", "/b/CURRENT-amd64"},
	    {"", "amd64", "/b/-amd64"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.release);
		store_paths p;
		store_paths_build_from(&p, "/b", c.release, c.machine);
		EXPECT_STREQ(p.store_dir, c.dir);
	}
}

TEST(StorePaths, DerivesEveryPathFromTheStoreDirectory)
{
	store_paths p;
	store_paths_build_from(&p, "/var/db/tolvane", "14.1-RELEASE", "amd64");
	const std::string dir = "/var/db/tolvane/14-amd64";
	EXPECT_STREQ(p.base_dir, "/var/db/tolvane");
	EXPECT_EQ(p.store_dir, dir);
	EXPECT_EQ(p.new_dir, dir + ".new");
	EXPECT_EQ(p.old_dir, dir + ".old");
	EXPECT_EQ(p.store_index, dir + "/index");
	EXPECT_EQ(p.store_plist, dir + "/plist");
	EXPECT_EQ(p.new_index, dir + ".new/index");
	EXPECT_EQ(p.new_plist, dir + ".new/plist");
	EXPECT_EQ(p.old_index, dir + ".old/index");
	EXPECT_EQ(p.old_plist, dir + ".old/plist");
}

TEST(StorePaths, APathThatDoesNotFitEndsWithAClearError)
{
	// The longest base whose every path fits: 1023 characters in
	// <base>/14-amd64.old/flavors.
	const size_t longest = 1023 - strlen("/14-amd64.old/flavors");
	store_paths p;
	std::string base = "/" + std::string(longest - 1, 'b');
	store_paths_build_from(&p, base.c_str(), "14.1-RELEASE", "amd64");
	EXPECT_EQ(p.old_flavors, base + "/14-amd64.old/flavors");
	for (size_t length : {longest + 1, size_t {1023}, size_t {5000}}) {
		SCOPED_TRACE(length);
		base = "/" + std::string(length - 1, 'b');
		EXPECT_EXIT(store_paths_build_from(
				&p, base.c_str(), "14.1-RELEASE", "amd64"),
		    testing::ExitedWithCode(78),
		    errx_form(
			"store path too long: " + base.substr(0, 64) + "..."));
	}
}

TEST(StorePaths, UsesTheBuildsBaseAndTheRunningSystem)
{
	struct utsname names;
	ASSERT_EQ(uname(&names), 0);
	store_paths built, expected;
	memset(&built, 0, sizeof(built));
	memset(&expected, 0, sizeof(expected));
	store_paths_build(&built);
	store_paths_build_from(
	    &expected, TOLVANE_STORE_BASE, names.release, names.machine);
	EXPECT_STREQ(built.base_dir, TOLVANE_STORE_BASE);
	EXPECT_EQ(memcmp(&built, &expected, sizeof(built)), 0);
	// The test build keeps its store inside the build tree.
	EXPECT_EQ(std::string(built.base_dir).rfind(TEST_BINARY_DIR, 0), 0u);
}

TEST(StoreExists, NeedsBothFiles)
{
	static const struct {
		bool index, plist;
		int exists;
	} cases[] = {
	    {false, false, 0},
	    {true, false, 0},
	    {false, true, 0},
	    {true, true, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message()
		    << "index " << c.index << " plist " << c.plist);
		scratch_dir dir;
		store_paths p;
		store_paths_build_from(
		    &p, dir.path.c_str(), "14.1-RELEASE", "amd64");
		mkdir(p.store_dir, 0755);
		if (c.index)
			write_file(p.store_index, "");
		if (c.plist)
			write_file(p.store_plist, "");
		EXPECT_EQ(store_exists_at(&p), c.exists);
	}
}

// A store under a base directory in a scratch directory, and the updates
// that replace it.
class StoreSwap : public ScratchStore {
    protected:
	// The index line of a port named name with id 1.
	static std::string index_of(const std::string &name)
	{
		return "1|" + name + "|/p/" + name
		    + "|x|c|d|m|cat|b|r|w|e|pa|f\n";
	}

	// The plist line of the port named name.
	static std::string plist_of(const std::string &name)
	{
		return "1|bin/" + name + "\n";
	}

	// Opens the new store and writes one port named name into it.
	void begin(const std::string &name)
	{
		store_open_new_at(st);
		write_port(st, 1,
		    name + "|/p/" + name + "|x|c|d|m|cat|b|r|w|e|pa|f",
		    {"bin/" + name});
	}

	// A whole update that stores one port named name.
	void update(const std::string &name)
	{
		begin(name);
		store_commit(st);
	}

	// Lays a store of the port named name into directory d.
	void lay(const std::string &d, const std::string &name)
	{
		write_file(d + "/index", index_of(name));
		write_file(d + "/plist", plist_of(name));
	}

	// Expects directory d to hold the store of the port named name.
	void expect_store(const std::string &d, const std::string &name)
	{
		EXPECT_EQ(read_file(d + "/index"), index_of(name)) << d;
		EXPECT_EQ(read_file(d + "/plist"), plist_of(name)) << d;
	}

	// Expects the live store to be the one of name, alone in the base.
	void expect_only_live(const std::string &name)
	{
		expect_store(st->paths.store_dir, name);
		EXPECT_EQ(store_exists_at(&st->paths), 1);
		EXPECT_FALSE(path_exists(st->paths.new_dir));
		EXPECT_FALSE(path_exists(st->paths.old_dir));
	}
};

TEST_F(StoreSwap, FirstUpdateCreatesTheBaseAndGoesLive)
{
	ASSERT_FALSE(path_exists(st->paths.base_dir));
	EXPECT_EQ(store_exists_at(&st->paths), 0);
	update("first");
	struct stat sb;
	ASSERT_EQ(stat(st->paths.base_dir, &sb), 0);
	EXPECT_TRUE(S_ISDIR(sb.st_mode));
	expect_only_live("first");
}

TEST_F(StoreSwap, UpdateReplacesTheLiveStore)
{
	update("first");
	update("second");
	expect_only_live("second");
}

TEST_F(StoreSwap, ClearsWhatAnInterruptedUpdateLeft)
{
	// live: a store is live; old: what .old holds before the commit.
	static const struct {
		const char *what;
		bool live;
		std::vector<std::string> old;
	} cases[] = {
	    {"swapped, old store left", true, {"index", "plist"}},
	    {"old index only", true, {"index"}},
	    {"old plist only", true, {"plist"}},
	    {"empty old directory", true, {}},
	    // Stopped between the renames: no live store, old beside new.
	    {"between the renames", false, {"index", "plist"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::filesystem::remove_all(st->paths.base_dir);
		if (c.live)
			lay(st->paths.store_dir, "live");
		std::filesystem::create_directories(st->paths.old_dir);
		for (const auto &f : c.old)
			write_file(std::string(st->paths.old_dir) + "/" + f,
			    "stale\n");
		update("next");
		expect_only_live("next");
	}
}

TEST_F(StoreSwap, TruncatesALeftoverNewStore)
{
	lay(st->paths.store_dir, "live");
	write_file(st->paths.new_index, std::string(5000, 'i') + "\n");
	write_file(st->paths.new_plist, std::string(5000, 'p') + "\n");
	update("next");
	expect_only_live("next");
}

TEST_F(StoreSwap, OldHoldingAStrangerFileStopsTheCommit)
{
	lay(st->paths.store_dir, "live");
	lay(st->paths.old_dir, "older");
	const std::string stranger = std::string(st->paths.old_dir) + "/notes";
	write_file(stranger, "mine\n");
	begin("next");
	EXPECT_EXIT(store_commit(st), testing::ExitedWithCode(69),
	    err_form(std::string("rmdir(): ") + st->paths.old_dir));
	expect_store(st->paths.store_dir, "live");
	expect_store(st->paths.new_dir, "next");
	EXPECT_EQ(read_file(stranger), "mine\n");
	EXPECT_FALSE(path_exists(st->paths.old_index));
	EXPECT_FALSE(path_exists(st->paths.old_plist));
}

TEST_F(StoreSwap, DiesWhenTheOldStoreCannotBeRemoved)
{
	// What lies in .old, and the operation that fails on it.
	static const struct {
		const char *in_old;
		bool is_dir;
		const char *call;
		const char *path;
	} cases[] = {
	    {"index", true, "unlink", "index"},
	    {"plist", true, "unlink", "plist"},
	    {"notes", false, "rmdir", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.in_old);
		std::filesystem::remove_all(st->paths.old_dir);
		std::string where
		    = std::string(st->paths.old_dir) + "/" + c.in_old;
		write_file(c.is_dir ? where + "/x" : where, "x");
		std::string named = std::string(st->paths.old_dir)
		    + (*c.path != '\0' ? std::string("/") + c.path : "");
		EXPECT_EXIT(store_remove_old(st), testing::ExitedWithCode(69),
		    err_form(std::string(c.call) + "(): " + named));
		EXPECT_TRUE(path_exists(where));
	}
}

TEST_F(StoreSwap, DiesWhenADirectoryCannotBeCreated)
{
	write_file(dir / "file", "");
	static const struct {
		const char *base;
	} cases[] = {
	    {"file/db"},    // beneath a regular file
	    {"missing/db"}, // parents are not created
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.base);
		store_paths_build_from(&st->paths, (dir / c.base).c_str(),
		    "14.1-RELEASE", "amd64");
		EXPECT_EXIT(store_open_new_at(st), testing::ExitedWithCode(73),
		    err_form(std::string("mkdir(): ") + st->paths.base_dir));
	}
	// A name too long for a directory entry once ".new" is added.
	std::string machine(250, 'm');
	store_paths_build_from(
	    &st->paths, (dir / "db").c_str(), "14.1-RELEASE", machine.c_str());
	EXPECT_EXIT(store_open_new_at(st), testing::ExitedWithCode(73),
	    err_form(std::string("mkdir(): ") + st->paths.new_dir));
}

TEST_F(StoreSwap, DiesWhenANewFileCannotBeOpened)
{
	// .new is a regular file: its index cannot be created.
	write_file(st->paths.new_dir, "");
	EXPECT_EXIT(store_open_new_at(st), testing::ExitedWithCode(73),
	    err_form(std::string("fopen(): ") + st->paths.new_index));
	unlink(st->paths.new_dir);
	// The plist's name is taken by a directory.
	std::filesystem::create_directories(st->paths.new_plist);
	EXPECT_EXIT(store_open_new_at(st), testing::ExitedWithCode(73),
	    err_form(std::string("fopen(): ") + st->paths.new_plist));
}

TEST_F(StoreSwap, DiesWhenANewFileCannotBeClosed)
{
	if (!path_exists("/dev/full"))
		GTEST_SKIP() << "no /dev/full";
	// The port is written in the child, so it stays in the stream's
	// buffer until the close, which then finds the device full: the
	// child puts /dev/full under the new file's descriptor.
	for (const char *name : {"index", "plist"}) {
		SCOPED_TRACE(name);
		std::filesystem::remove_all(st->paths.base_dir);
		lay(st->paths.store_dir, "live");
		std::string file = std::string(st->paths.new_dir) + "/" + name;
		bool index = std::string(name) == "index";
		EXPECT_EXIT(
		    {
			    begin("next");
			    int full = open("/dev/full", O_WRONLY);
			    dup2(full,
				fileno(index ? st->index_out : st->plist_out));
			    store_commit(st);
		    },
		    testing::ExitedWithCode(74), err_form("fclose(): " + file));
		expect_store(st->paths.store_dir, "live");
	}
}

// In a death test's child, takes away the right to change the entries of
// base: root gives up its identity, anyone else the directory's write bits.
static void
lose_write_access(const scratch_dir &dir, const char *base)
{
	if (geteuid() != 0) {
		chmod(base, 0555);
		return;
	}
	chmod(dir.path.c_str(), 0755);
	if (setgid(65534) != 0 || setuid(65534) != 0) {
		perror("setuid");
		_exit(125);
	}
}

TEST_F(StoreSwap, DiesWhenTheStoresCannotBeSwapped)
{
	lay(st->paths.store_dir, "live");
	begin("next");
	EXPECT_EXIT(
	    {
		    lose_write_access(dir, st->paths.base_dir);
		    store_commit(st);
	    },
	    testing::ExitedWithCode(73),
	    err_form(std::string("rename(): ") + st->paths.store_dir + " to "
		+ st->paths.old_dir));
	expect_store(st->paths.store_dir, "live");
	expect_store(st->paths.new_dir, "next");
}

TEST_F(StoreSwap, DiesWhenTheNewStoreCannotBeMovedIn)
{
	// The first update: no live store to move aside.
	begin("next");
	EXPECT_EXIT(
	    {
		    lose_write_access(dir, st->paths.base_dir);
		    store_commit(st);
	    },
	    testing::ExitedWithCode(73),
	    err_form(std::string("rename(): ") + st->paths.new_dir + " to "
		+ st->paths.store_dir));
	EXPECT_EQ(store_exists_at(&st->paths), 0);
	expect_store(st->paths.new_dir, "next");
}
