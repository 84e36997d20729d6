// show-plist and the update against the real ports framework: every port of
// the real-ports sample unpacked in the build tree, whose own target
// generate-plist gives the reference packing list. The ports run side by
// side.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/messages.h"

#include "testlib/testlib.h"

namespace fs = std::filesystem;

// A line of the framework's packing list as show-plist prints it: without a
// leading sub-package marker "@@name@@", and a directive that carries a
// packaged file as that file (@(o,g,m) file, @sample file.sample target,
// @shell, @info, @xmlcatmgr, each also with (o,g,m)); every other line as
// it is, a file-bearing directive without its argument included.
static std::string
as_shown(std::string s)
{
	if (s.rfind("@@", 0) == 0) {
		size_t end = s.find("@@", 2);
		if (end != std::string::npos && end > 2
		    && s.substr(2, end - 2).find('@') == std::string::npos)
			s = s.substr(end + 2);
	}
	if (s.empty() || s[0] != '@')
		return s;
	size_t kw_end = s.find_first_of("( \t", 1);
	std::string kw
	    = s.substr(1, kw_end == std::string::npos ? kw_end : kw_end - 1);
	std::string rest = s.substr(1 + kw.size());
	bool attr = false;
	if (!rest.empty() && rest[0] == '(') {
		size_t close = rest.find(')');
		if (close == std::string::npos)
			return s;
		rest = rest.substr(close + 1);
		attr = true;
	}
	rest.erase(0, rest.find_first_not_of(" \t"));
	if (kw == "sample")
		rest = rest.substr(0, rest.find_first_of(" \t"));
	else if (!(kw.empty() && attr) && kw != "shell" && kw != "info"
	    && kw != "xmlcatmgr")
		rest.clear();
	return rest.empty() ? s : rest;
}

// What the framework and show-plist gave for one port.
struct port_lists {
	std::string port; // its directory, relative to the tree
	int generate_status;
	std::string generate_err;
	std::string generated; // the framework's list, from its WRKDIR
	int show_status;
	std::string show_err;
	std::string shown; // show-plist's standard output
};

static int
status_in(const std::string &path)
{
	std::string text = read_file(path);
	return text.empty() ? -1 : atoi(text.c_str());
}

// For each port of the sample, in parallel: the framework's generate-plist
// into an empty work directory of its own, then show-plist unless aux is
// empty.
static const char RUN_PORTS[] = R"sh(
jobs=$1 tree=$2 work=$3 aux=$4
export tree work aux
xargs -P "$jobs" -n 1 sh -c '
	p=$1 d=$work/$(printf %s "$1" | tr / _)
	mkdir -p "$d/wrk"
	make -C "$tree/$p" WRKDIR="$d/wrk" generate-plist \
	    >/dev/null 2>"$d/generate.err"
	echo $? >"$d/generate.status"
	[ -n "$aux" ] || exit 0
	make -C "$tree/$p" -f "$tree/$p/Makefile" -f "$aux" show-plist \
	    >"$d/show.out" 2>"$d/show.err"
	echo $? >"$d/show.status"
' sh
)sh";

class RealPorts : public testing::Test {
    protected:
	std::string dir = realports_dir();
	std::string tree = dir + "/tree";
	std::string bin = dir + "/bin";
	std::string jobs
	    = std::to_string(std::max(2u, std::thread::hardware_concurrency()));

	void SetUp() override
	{
		if (HasFailure())
			GTEST_SKIP();
	}

	// Runs RUN_PORTS over every port of the sample, show-plist too when
	// asked; whether the tree was left as it was goes to unchanged, unless
	// it is null.
	std::vector<port_lists> run_ports(
	    bool show_plist, bool *unchanged) const
	{
		scratch_dir work;
		std::vector<std::string> ports
		    = split_lines(read_file(dir + "/ports"));
		std::set<std::string> before;
		if (unchanged != nullptr)
			before = listing(tree);
		run_result r = run_program("/bin/sh",
		    {"sh", "-c", RUN_PORTS, "sh", jobs, tree, work.path,
			show_plist ? aux_makefile() : ""},
		    {{"MAKEFLAGS", ""}}, {bin}, read_file(dir + "/ports"));
		EXPECT_EQ(r.status, 0) << r.err;
		if (unchanged != nullptr)
			*unchanged = listing(tree) == before;
		std::vector<port_lists> out;
		for (const auto &p : ports) {
			std::string name = p;
			std::replace(name.begin(), name.end(), '/', '_');
			std::string d = work / name;
			out.push_back({p, status_in(d + "/generate.status"),
			    read_file(d + "/generate.err"),
			    read_file(d + "/wrk/.PLIST.mktmp"),
			    status_in(d + "/show.status"),
			    read_file(d + "/show.err"),
			    read_file(d + "/show.out")});
		}
		return out;
	}
};

TEST_F(RealPorts, ShowPlistPrintsWhatGeneratePlistWrites)
{
	bool unchanged = false;
	std::vector<port_lists> lists = run_ports(true, &unchanged);
	ASSERT_FALSE(lists.empty());
	size_t directives_shown_as_files = 0;
	for (const auto &p : lists) {
		SCOPED_TRACE(p.port);
		ASSERT_EQ(p.generate_status, 0) << p.generate_err;
		EXPECT_EQ(p.show_status, 0) << p.show_err;
		std::string want;
		for (const auto &line : split_lines(p.generated)) {
			std::string shown = as_shown(line);
			if (line[0] == '@' && shown[0] != '@')
				directives_shown_as_files++;
			want += shown + "\n";
		}
		EXPECT_EQ(p.shown, want);
	}
	EXPECT_TRUE(unchanged)
	    << "show-plist or generate-plist wrote into " << tree;
	// The comparison saw what it is for: a PLIST_FILES word with
	// backslashed blanks, which the shell makes one entry, and
	// file-bearing directives.
	auto ccmix = std::find_if(lists.begin(), lists.end(),
	    [](const port_lists &p) { return p.port == "archivers/ccmix"; });
	ASSERT_NE(ccmix, lists.end());
	EXPECT_NE(ccmix->shown.find("\nshare/ccmix/global mix database.dat\n"),
	    std::string::npos)
	    << ccmix->shown;
	EXPECT_GT(directives_shown_as_files, 0u);
}

// For each port of the sample, in parallel, and each of its flavors (in
// FLAVORS order; "-" for a port without): the flavor's PKGNAME and the
// framework's generate-plist under FLAVOR=<flavor>, each into a work
// directory of its own.
static const char RUN_FLAVORS[] = R"sh(
jobs=$1 tree=$2 work=$3
export tree work
xargs -P "$jobs" -n 1 sh -c '
	p=$1 d=$work/$(printf %s "$1" | tr / _)
	mkdir -p "$d"
	flavors=$(make -C "$tree/$p" -V FLAVORS 2>/dev/null)
	[ -n "$flavors" ] || flavors=-
	echo $flavors >"$d/flavors"
	for f in $flavors; do
		o=$d/$f
		mkdir -p "$o/wrk"
		if [ "$f" = - ]; then set --; else set -- FLAVOR="$f"; fi
		make -C "$tree/$p" "$@" -V PKGNAME >"$o/pkgname" 2>/dev/null
		make -C "$tree/$p" "$@" WRKDIR="$o/wrk" generate-plist \
		    >/dev/null 2>"$o/generate.err"
		echo $? >"$o/generate.status"
	done
' sh
)sh";

// One flavor of a port: its package name and its files as the framework
// lists them.
struct flavor_list {
	std::string pkgname;
	std::vector<std::string> files;
	std::string flavor; // "-" for a port without flavors
};

TEST_F(RealPorts, UpdateStoresEachIndexLineTheListOfItsOwnFlavor)
{
	// The reference: per port directory, its flavors' lists, the default
	// first.
	// The sample is a partial tree: py-setuptools' flavors py38 and
	// py310 read their Python's version from lang/python38 and
	// lang/python310, which it lacks. The framework's own guard for
	// partial checkouts lets them be read without.
	std::vector<std::pair<std::string, std::string>> partial
	    = {{"MAKEFLAGS", ""}, {"_PORTS_ENV_CHECK", "1"}};
	scratch_dir work;
	run_result refs = run_program("/bin/sh",
	    {"sh", "-c", RUN_FLAVORS, "sh", jobs, tree, work.path}, partial,
	    {bin}, read_file(dir + "/ports"));
	ASSERT_EQ(refs.status, 0) << refs.err;
	std::map<std::string, std::vector<flavor_list>> flavors;
	for (const auto &p : split_lines(read_file(dir + "/ports"))) {
		std::string name = p;
		std::replace(name.begin(), name.end(), '/', '_');
		std::string d = work / name;
		std::istringstream words(read_file(d + "/flavors"));
		std::vector<flavor_list> &lists = flavors[tree + "/" + p];
		for (std::string f; words >> f;) {
			std::string o = d + "/" + f;
			ASSERT_EQ(status_in(o + "/generate.status"), 0)
			    << p << " " << f << read_file(o + "/generate.err");
			flavor_list list {read_file(o + "/pkgname"), {}, f};
			if (!list.pkgname.empty())
				list.pkgname.pop_back();
			for (const auto &line :
			    split_lines(read_file(o + "/wrk/.PLIST.mktmp"))) {
				std::string shown = as_shown(line);
				if (shown[0] != '@')
					list.files.push_back(shown);
			}
			lists.push_back(list);
		}
		ASSERT_FALSE(lists.empty()) << p;
	}
	// The list an INDEX line must get: its flavor's, found by package
	// name; the default flavor's when no flavor makes that package.
	size_t flavored = 0, differing = 0;
	auto want_for = [&](const std::string &name, const std::string &path) {
		const std::vector<flavor_list> &lists = flavors[path];
		for (const auto &list : lists) {
			if (list.pkgname == name) {
				flavored += lists.size() > 1;
				differing += list.files != lists[0].files;
				return list.files;
			}
		}
		return lists[0].files;
	};

	// The flavors file's line an INDEX line must get: its flavor's name
	// where that is not its port's default (the first of FLAVORS).
	auto flavor_line = [&](const std::string &id, const std::string &name,
			       const std::string &path) -> std::string {
		const std::vector<flavor_list> &lists = flavors[path];
		for (size_t i = 1; i < lists.size(); i++)
			if (lists[i].pkgname == name)
				return id + "|" + lists[i].flavor + "\n";
		return "";
	};

	// Checks the live store against the reference, line by line.
	auto check_store = [&]() {
		std::map<std::string, std::pair<std::string, std::string>>
		    line_of;
		std::map<std::string, std::vector<std::string>> stored;
		std::vector<std::string> index
		    = split_lines(read_file(live_store_dir() + "/index"));
		for (const auto &line : index) {
			size_t bar = line.find('|');
			std::vector<std::string> fields
			    = split_line(line.substr(bar + 1));
			line_of[line.substr(0, bar)] = {fields[0], fields[1]};
			stored[line.substr(0, bar)];
		}
		for (const auto &line :
		    split_lines(read_file(live_store_dir() + "/plist"))) {
			size_t bar = line.find('|');
			stored[line.substr(0, bar)].push_back(
			    line.substr(bar + 1));
		}
		EXPECT_EQ(index.size(),
		    split_lines(read_file(tree + "/INDEX-13")).size());
		EXPECT_EQ(stored.size(), index.size());
		std::string flavors_want;
		for (const auto &line : index) {
			size_t bar = line.find('|');
			const auto &[name, path] = line_of[line.substr(0, bar)];
			flavors_want
			    += flavor_line(line.substr(0, bar), name, path);
		}
		EXPECT_EQ(
		    read_file(live_store_dir() + "/flavors"), flavors_want);
		EXPECT_GT(flavors_want.size(), 0u);
		for (const auto &[id, files] : stored) {
			const auto &[name, path] = line_of[id];
			SCOPED_TRACE(name + " " + path);
			ASSERT_EQ(flavors.count(path), 1u);
			EXPECT_EQ(files, want_for(name, path));
		}
	};

	partial.push_back({"TOLVANE_JOBS", jobs});
	clear_store_base();
	run_result r = run_tolvane({"-u", "-vv"}, partial, {bin});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	// Messages name a port by its path after the ports directory.
	EXPECT_NE(r.err.find("==> archivers/ccmix\n"), std::string::npos);
	check_store();
	// The sample's flavored ports were seen, some with lists of their
	// own: devel/py-setuptools, editors/vim, devel/git, ...
	EXPECT_GT(flavored, 20u);
	EXPECT_GT(differing, 5u);

	// A refresh of the unchanged tree reuses every line's own list.
	r = run_tolvane({"-u", "-vv"}, partial, {bin});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err.find("recreating data"), std::string::npos) << r.err;
	check_store();
	clear_store_base();
}

TEST_F(RealPorts, KeepGoingPastFlavorsThatThePartialTreeCannotRead)
{
	// Without the guard for partial checkouts, py-setuptools' flavors
	// py38 and py310 fail in the sample, which lacks their Pythons: a
	// port failing in a later flavor, as a tree with a broken port gives.
	// Its INDEX lines come as py310, py311, py38, py39.
	std::vector<std::pair<std::string, std::string>> env
	    = {{"MAKEFLAGS", ""}, {"TOLVANE_JOBS", jobs}};
	clear_store_base();
	run_result r = run_tolvane({"-u"}, env, {bin});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("tolvane: devel/py-setuptools: make FLAVOR=py310 "
			     "show-plist failed\ntolvane: make: exited with "
			     "error 1\n"),
	    std::string::npos)
	    << r.err;
	EXPECT_FALSE(path_exists(live_store_dir()));

	r = run_tolvane({"-u", "-K"}, env, {bin});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("tolvane: devel/py-setuptools: make FLAVOR=py310 "
			     "show-plist failed\ntolvane: devel/py-setuptools: "
			     "make FLAVOR=py38 show-plist failed\ntolvane: "
			     "make: exited with error 1\n"),
	    std::string::npos)
	    << r.err;
	// Every other line is stored; the two are left out.
	std::string index = read_file(live_store_dir() + "/index");
	EXPECT_EQ(split_lines(index).size(),
	    split_lines(read_file(tree + "/INDEX-13")).size() - 2);
	EXPECT_EQ(index.find("|py38-setuptools-"), std::string::npos);
	EXPECT_NE(index.find("|py39-setuptools-"), std::string::npos);
	EXPECT_NE(index.find("|py311-setuptools-"), std::string::npos);
	clear_store_base();
}
