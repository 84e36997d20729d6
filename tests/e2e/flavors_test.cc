// Ports with flavors and failing ports, with a fake make: each INDEX line of
// a flavored port directory gets its flavor's own list, a refresh reuses
// the stored list of the line's own package, a failing port is named, and
// -K stores every other port and keeps a failing one's stored record.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

// show-plist of a port directory: the flavor is the FLAVOR given, else the
// first word of <port>/flavors, else "default". With <port>/broken.<flavor>
// it exits with that status at once, as a make that cannot read the port;
// asked for the names, it prints <port>/pkgname.<flavor>, the flavor and
// <port>/flavors; then <port>/plist.<flavor>, and exits with the status in
// <port>/fail.<flavor> when that file exists.
static const char FLAVOR_MAKE[] = R"sh(*'-V INDEXFILE'*)
	echo INDEX-14 ;;
*show-plist*)
	d=$2 f=
	for a; do case $a in FLAVOR=*) f=${a#FLAVOR=} ;; esac; done
	[ -n "$f" ] || f=$(cut -d' ' -f1 "$d/flavors" 2>/dev/null)
	[ -n "$f" ] || f=default
	if [ -f "$d/broken.$f" ]; then exit $(cat "$d/broken.$f"); fi
	case "$*" in *TOLVANE_NAMES=yes*)
		printf '@tolvane pkgname %s\n@tolvane flavor %s\n@tolvane flavors %s\n' \
		    "$(cat "$d/pkgname.$f")" "$f" "$(cat "$d/flavors" 2>/dev/null)" ;;
	esac
	cat "$d/plist.$f"
	if [ -f "$d/fail.$f" ]; then exit $(cat "$d/fail.$f"); fi ;;
)sh";

class Flavors : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(FLAVOR_MAKE);
		// a/py-foo: two flavors whose lists differ; b/bar: none.
		put("a/py-foo", "flavors", "py310 py311");
		put("a/py-foo", "pkgname.py310", "py310-foo-1.0");
		put("a/py-foo", "plist.py310", "lib/python3.10/foo.py\n");
		put("a/py-foo", "pkgname.py311", "py311-foo-1.0");
		put("a/py-foo", "plist.py311",
		    "lib/python3.11/foo.py\nlib/python3.11/bar.py\n");
		put("b/bar", "pkgname.default", "bar-2.0");
		put("b/bar", "plist.default", "bin/bar\n");
	}
	std::string py310(const std::string &v = "1.0") const
	{
		return index_line("py310-foo-" + v, "a/py-foo");
	}
	std::string py311(const std::string &v = "1.0") const
	{
		return index_line("py311-foo-" + v, "a/py-foo");
	}
	std::string bar(const std::string &v = "2.0") const
	{
		return index_line("bar-" + v, "b/bar");
	}
	run_result update(const std::vector<std::string> &args = {"-u"},
	    const std::string &jobs = "1") const
	{
		return FakeTree::update(args, {{"TOLVANE_JOBS", jobs}});
	}
	// The show-plist calls in log, each from its directory on, as
	// "<dir below ports> <arguments after the Makefiles>", sorted: the
	// order of the runs of several flavors is not fixed.
	std::vector<std::string> calls() const
	{
		std::vector<std::string> out;
		for (const auto &line : split_lines(read_file(log))) {
			if (line.find("show-plist") == std::string::npos)
				continue;
			std::string dir = line.substr(4 + ports.size());
			dir = dir.substr(0, dir.find(' '));
			std::string rest = line.substr(
			    line.find(aux_makefile()) + aux_makefile().size());
			out.push_back(dir + rest);
		}
		std::sort(out.begin(), out.end());
		return out;
	}
};

TEST_F(Flavors, EachLineGetsItsOwnFlavorsList)
{
	// The third line names a package that no flavor makes (an INDEX older
	// than the tree): it gets the default flavor's list.
	index_lines(
	    {py310(), py311(), index_line("py39-foo-1.0", "a/py-foo"), bar()});
	for (const char *jobs : {"1", "8"}) {
		SCOPED_TRACE(jobs);
		clear_store_base();
		run_result r = update({"-u"}, jobs);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(live("plist"),
		    "1|lib/python3.10/foo.py\n"
		    "2|lib/python3.11/foo.py\n2|lib/python3.11/bar.py\n"
		    "3|lib/python3.10/foo.py\n4|bin/bar\n");
		// One run per flavor; the unflavored port keeps its one
		// plain call.
		EXPECT_EQ(calls(),
		    (std::vector<std::string> {
			"a/py-foo TOLVANE_NAMES=yes FLAVOR=py311 show-plist",
			"a/py-foo TOLVANE_NAMES=yes show-plist",
			"b/bar show-plist"}));
	}
}

TEST_F(Flavors, RefreshReusesTheRecordOfTheLinesOwnPackage)
{
	index_lines({py310(), py311(), bar()});
	ASSERT_EQ(update().status, 0);

	// Nothing changed: no show-plist at all.
	run_result r = update({"-u", "-vv"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(calls().empty()) << r.err;
	std::string first = live("plist");
	EXPECT_EQ(first,
	    "1|lib/python3.10/foo.py\n"
	    "2|lib/python3.11/foo.py\n2|lib/python3.11/bar.py\n3|bin/bar\n");

	// The second flavor's version changes: only its line recreates its
	// data; the first keeps its own list, not the first record's.
	put("a/py-foo", "pkgname.py311", "py311-foo-1.1");
	put("a/py-foo", "plist.py311", "lib/python3.11/new.py\n");
	index_lines({py310(), py311("1.1"), bar()});
	r = update({"-u", "-vv"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err,
	    "Creating store\nUsing data from existent store\n"
	    "==> a/py-foo\n===> a/py-foo using stored data\n"
	    "==> a/py-foo\n===> a/py-foo versions differ, recreating data\n"
	    "==> b/bar\n===> b/bar using stored data\n");
	EXPECT_EQ(live("plist"),
	    "1|lib/python3.10/foo.py\n2|lib/python3.11/new.py\n3|bin/bar\n");

	// A new flavor's line finds no record of its package and runs make.
	put("a/py-foo", "flavors", "py310 py311 py312");
	put("a/py-foo", "pkgname.py312", "py312-foo-1.0");
	put("a/py-foo", "plist.py312", "lib/python3.12/foo.py\n");
	index_lines({py310(), py311("1.1"),
	    index_line("py312-foo-1.0", "a/py-foo"), bar()});
	r = update({"-u", "-vv"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.err.find("===> a/py-foo not found in store, recreating "
			     "data\n"),
	    std::string::npos);
	EXPECT_EQ(live("plist"),
	    "1|lib/python3.10/foo.py\n2|lib/python3.11/new.py\n"
	    "3|lib/python3.12/foo.py\n4|bin/bar\n");
}

TEST_F(Flavors, ManyLinesOfAPathReuseTheFirstStoredRecordOfTheirPackage)
{
	// A store with duplicate records on one path, each with its own list:
	// every line reuses the first record of its package in stored order,
	// or runs make when that one's version is not the line's, even where a
	// later record has it; however many lines share the path.
	put("a/py-foo", "pkgname.py311", "py311-foo-0.9");
	write_file(live_store_dir() + "/index",
	    "1|" + py310() + "\n2|" + py311() + "\n3|" + py310() + "\n4|"
		+ py311("0.9") + "\n5|" + bar() + "\n6|"
		+ index_line("baz-1", "c/baz") + "\n");
	write_file(live_store_dir() + "/plist",
	    "1|s1\n2|s2\n3|s3\n4|s4\n5|s5\n6|s6\n");
	// A store that knows its lines' flavors, so that none is made again
	// only to learn its flavor.
	write_file(live_store_dir() + "/flavors", "2|py311\n4|py311\n");
	struct {
		std::string line;
		std::string files; // its list in the new store
	} block[] = {
	    {py310(), "s1\n"},
	    {py311(), "s2\n"},
	    {py311("0.9"), "lib/python3.11/foo.py\nlib/python3.11/bar.py\n"},
	    {bar(), "s5\n"},
	    // No record of its package: the default flavor's list.
	    {index_line("py39-foo-1.0", "a/py-foo"), "lib/python3.10/foo.py\n"},
	};
	std::vector<std::string> lines;
	std::string want;
	for (int copy = 0; copy < 300; copy++)
		for (const auto &b : block) {
			lines.push_back(b.line);
			for (const auto &file : split_lines(b.files))
				want += std::to_string(lines.size()) + "|"
				    + file + "\n";
		}
	// The one line of a path with one record reuses it, renamed.
	lines.push_back(index_line("newbaz-1", "c/baz"));
	want += std::to_string(lines.size()) + "|s6\n";
	index_lines(lines);
	for (const char *jobs : {"1", "8"}) {
		SCOPED_TRACE(jobs);
		std::string index = live("index"), plist = live("plist"),
			    flavors = live("flavors");
		run_result r = update({"-u"}, jobs);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(live("plist"), want);
		EXPECT_EQ(calls(),
		    (std::vector<std::string> {
			"a/py-foo TOLVANE_NAMES=yes FLAVOR=py311 show-plist",
			"a/py-foo TOLVANE_NAMES=yes show-plist"}));
		// Once more from the same store.
		write_file(live_store_dir() + "/index", index);
		write_file(live_store_dir() + "/plist", plist);
		write_file(live_store_dir() + "/flavors", flavors);
	}
}

TEST_F(Flavors, APathWithOneRecordKeepsReusingIt)
{
	// A renamed package at a path with one stored record still reuses it.
	index_lines({bar()});
	ASSERT_EQ(update().status, 0);
	index_lines({index_line("newbar-2.0", "b/bar")});
	run_result r = update();
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(calls().empty());
	EXPECT_EQ(live("plist"), "1|bin/bar\n");
}

TEST_F(Flavors, AFailingPortIsNamedAndEndsTheUpdate)
{
	struct {
		const char *what;
		const char *dir;
		const char *file;
		const char *status;
		const char *err;
	} cases[] = {
	    {"a port without flavors", "b/bar", "fail.default", "3",
		"tolvane: b/bar: make show-plist failed\n"
		"tolvane: make: exited with error 3\n"},
	    {"a port's default flavor", "a/py-foo", "fail.py310", "4",
		"tolvane: a/py-foo: make show-plist failed\n"
		"tolvane: make: exited with error 4\n"},
	    {"a later flavor", "a/py-foo", "fail.py311", "2",
		"tolvane: a/py-foo: make FLAVOR=py311 show-plist failed\n"
		"tolvane: make: exited with error 2\n"},
	    {"a later flavor that cannot be read", "a/py-foo", "broken.py311",
		"5",
		"tolvane: a/py-foo: make FLAVOR=py311 show-plist failed\n"
		"tolvane: make: exited with error 5\n"},
	};
	index_lines({py310(), py311(), bar()});
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		for (const char *jobs : {"1", "8"}) {
			SCOPED_TRACE(jobs);
			clear_store_base();
			put(c.dir, c.file, c.status);
			run_result r = update({"-u"}, jobs);
			EXPECT_EQ(r.status, std::stoi(c.status));
			EXPECT_EQ(r.err, c.err);
			EXPECT_FALSE(path_exists(live_store_dir()));
			unlink((ports + "/" + c.dir + "/" + c.file).c_str());
		}
	}
}

TEST_F(Flavors, KeepGoingStoresTheOthersAndLeavesTheFailedOut)
{
	// A first update: both failures named at the end, in INDEX order; the
	// status is the first one's.
	put("a/py-foo", "fail.py311", "2");
	put("b/bar", "fail.default", "3");
	index_lines({py310(), py311(), bar()});
	for (const char *jobs : {"1", "8"}) {
		SCOPED_TRACE(jobs);
		clear_store_base();
		run_result r = update({"-u", "-K"}, jobs);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.err,
		    "tolvane: a/py-foo: make FLAVOR=py311 show-plist failed\n"
		    "tolvane: b/bar: make show-plist failed\n"
		    "tolvane: make: exited with error 2\n");
		EXPECT_EQ(live("index"), "1|" + py310() + "\n");
		EXPECT_EQ(live("plist"), "1|lib/python3.10/foo.py\n");
	}

	// The next refresh, with the ports mended, tries them again.
	unlink((ports + "/a/py-foo/fail.py311").c_str());
	unlink((ports + "/b/bar/fail.default").c_str());
	run_result r = update({"-u", "-K"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(calls(),
	    (std::vector<std::string> {
		"a/py-foo TOLVANE_NAMES=yes FLAVOR=py311 show-plist",
		"a/py-foo TOLVANE_NAMES=yes show-plist", "b/bar show-plist"}));
	EXPECT_EQ(live("plist"),
	    "1|lib/python3.10/foo.py\n"
	    "2|lib/python3.11/foo.py\n2|lib/python3.11/bar.py\n3|bin/bar\n");
}

TEST_F(Flavors, KeepGoingPastFlavorsThatCannotBeRead)
{
	// Two of four flavors fail before they can tell their package: each
	// fails the line whose name holds its flavor, the others are stored.
	put("a/py-foo", "flavors", "py311 py39 py310 py38");
	put("a/py-foo", "pkgname.py39", "py39-foo-1.0");
	put("a/py-foo", "plist.py39", "lib/python3.9/foo.py\n");
	put("a/py-foo", "broken.py310", "1");
	put("a/py-foo", "broken.py38", "1");
	index_lines({py310(), py311(), index_line("py38-foo-1.0", "a/py-foo"),
	    index_line("py39-foo-1.0", "a/py-foo"), bar()});
	for (const char *jobs : {"1", "8"}) {
		SCOPED_TRACE(jobs);
		clear_store_base();
		run_result r = update({"-u"}, jobs);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err,
		    "tolvane: a/py-foo: make FLAVOR=py310 show-plist failed\n"
		    "tolvane: make: exited with error 1\n");
		r = update({"-u", "-K"}, jobs);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err,
		    "tolvane: a/py-foo: make FLAVOR=py310 show-plist failed\n"
		    "tolvane: a/py-foo: make FLAVOR=py38 show-plist failed\n"
		    "tolvane: make: exited with error 1\n");
		EXPECT_EQ(live("plist"),
		    "1|lib/python3.11/foo.py\n1|lib/python3.11/bar.py\n"
		    "2|lib/python3.9/foo.py\n3|bin/bar\n");
	}
}

TEST_F(Flavors, KeepGoingKeepsAFailedPortsStoredRecord)
{
	index_lines({py310(), py311(), bar()});
	ASSERT_EQ(update().status, 0);

	// New versions of every port; the later flavor and bar fail: each
	// keeps its old INDEX line and list, under its new id.
	put("a/py-foo", "pkgname.py310", "py310-foo-1.1");
	put("a/py-foo", "plist.py310", "lib/python3.10/new.py\n");
	put("a/py-foo", "pkgname.py311", "py311-foo-1.1");
	put("a/py-foo", "fail.py311", "2");
	put("b/bar", "fail.default", "3");
	index_lines({index_line("new-1", "0/new"), py310("1.1"), py311("1.1"),
	    bar("2.1")});
	put("0/new", "plist.default", "bin/new\n");
	run_result r = update({"-u", "-K"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err,
	    "tolvane: a/py-foo: make FLAVOR=py311 show-plist failed\n"
	    "tolvane: b/bar: make show-plist failed\n"
	    "tolvane: make: exited with error 2\n");
	EXPECT_EQ(live("index"),
	    "1|" + index_line("new-1", "0/new") + "\n2|" + py310("1.1") + "\n3|"
		+ py311() + "\n4|" + bar() + "\n");
	EXPECT_EQ(live("plist"),
	    "1|bin/new\n2|lib/python3.10/new.py\n"
	    "3|lib/python3.11/foo.py\n3|lib/python3.11/bar.py\n4|bin/bar\n");

	// Without -K the same refresh leaves the live store as it was.
	std::string index_before = live("index");
	r = update({"-u"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err,
	    "tolvane: a/py-foo: make FLAVOR=py311 show-plist failed\n"
	    "tolvane: make: exited with error 2\n");
	EXPECT_EQ(live("index"), index_before);
}

TEST_F(Flavors, KeepGoingIsAnUpdateOption)
{
	index_lines({bar()});
	for (auto args : std::vector<std::vector<std::string>> {
		 {"-K", "-n", "bar"}, {"-K"}, {"-K", "name=bar"}}) {
		run_result r = tolvane(args);
		EXPECT_EQ(r.status, 64);
		EXPECT_EQ(r.err.rfind("tolvane: -K is for an update (-u), not "
				      "for a search\nUsage:\n",
			      0),
		    0u)
		    << r.err;
	}
}

// The output fields made from a line's name and path: the package without
// its version, the version, and the origin, with "@<flavor>" for a line of
// a flavor other than its port's default, kept in the store's flavors file.
TEST_F(Flavors, OriginsNameTheFlavorOfEveryLineButTheDefaults)
{
	index_lines({py310(), py311(), bar()});
	const std::string want
	    = "py310-foo-1.0\tpy310-foo\t1.0\ta/py-foo\n"
	      "py311-foo-1.0\tpy311-foo\t1.0\ta/py-foo@py311\n"
	      "bar-2.0\tbar\t2.0\tb/bar\n";
	const std::vector<std::string> query
	    = {"-t", "-o", "name,pkg,version,origin", "-n", "."};
	for (const char *jobs : {"1", "8"}) {
		SCOPED_TRACE(jobs);
		clear_store_base();
		ASSERT_EQ(update({"-u"}, jobs).status, 0);
		EXPECT_EQ(live("flavors"), "2|py311\n");
		EXPECT_EQ(tolvane(query).out, want);
	}
	// The index and the plist are what they were before the flavors file.
	EXPECT_EQ(live("index"),
	    "1|" + py310() + "\n2|" + py311() + "\n3|" + bar() + "\n");
	EXPECT_EQ(live("plist"),
	    "1|lib/python3.10/foo.py\n"
	    "2|lib/python3.11/foo.py\n2|lib/python3.11/bar.py\n3|bin/bar\n");

	// A refresh that reuses every list keeps every flavor, under the
	// new ids; the normal layout labels the fields.
	index_lines({bar(), py310(), py311()});
	run_result r = update();
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(calls().empty());
	EXPECT_EQ(live("flavors"), "3|py311\n");
	r = tolvane({"-o", "pkg,version,origin", "-n", "py311"});
	EXPECT_EQ(r.out,
	    "Pkg:\tpy311-foo\nVersion:\t1.0\nOrigin:\ta/py-foo@py311\n\n"
	    "1 ports\n");

	// A port that fails with -K keeps its stored flavor with its record.
	put("a/py-foo", "pkgname.py311", "py311-foo-1.1");
	put("a/py-foo", "fail.py311", "2");
	index_lines({bar(), py310(), py311("1.1")});
	r = update({"-u", "-K"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(live("flavors"), "3|py311\n");
	unlink((ports + "/a/py-foo/fail.py311").c_str());
}

TEST_F(Flavors, AStoreWithoutFlavorsLoadsAndTheNextRefreshLearnsThem)
{
	index_lines({py310(), py311(), bar()});
	ASSERT_EQ(update().status, 0);
	// A store written before the flavors were kept.
	ASSERT_EQ(unlink((live_store_dir() + "/flavors").c_str()), 0);
	run_result r = tolvane({"-t", "-o", "origin,path", "-n", "."});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out,
	    "a/py-foo\t" + ports + "/a/py-foo\na/py-foo\t" + ports
		+ "/a/py-foo\nb/bar\t" + ports + "/b/bar\n");

	// Its flavored lines are made again; the others are reused.
	r = update({"-u", "-vv"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err,
	    "Creating store\nUsing data from existent store\n"
	    "==> a/py-foo\n===> a/py-foo flavor not in store, recreating data\n"
	    "==> a/py-foo\n===> a/py-foo flavor not in store, recreating data\n"
	    "==> b/bar\n===> b/bar using stored data\n");
	EXPECT_EQ(live("flavors"), "2|py311\n");
}
