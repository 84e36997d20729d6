// show-plist and the update against the real ports framework: every port of
// the real-ports sample unpacked in the build tree, whose own target
// generate-plist gives the reference packing list. The ports run side by
// side.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

TEST_F(RealPorts, UpdateStoresEveryPortsFilesAsTheFrameworkListsThem)
{
	std::map<std::string, std::vector<std::string>> want;
	for (const auto &p : run_ports(false, nullptr)) {
		ASSERT_EQ(p.generate_status, 0) << p.port << p.generate_err;
		std::vector<std::string> &files = want[tree + "/" + p.port];
		for (const auto &line : split_lines(p.generated)) {
			std::string shown = as_shown(line);
			if (shown[0] != '@')
				files.push_back(shown);
		}
	}

	clear_store_base();
	run_result r = run_tolvane(
	    {"-u", "-vv"}, {{"TOLVANE_JOBS", jobs}, {"MAKEFLAGS", ""}}, {bin});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	// Messages name a port by its path after the ports directory.
	EXPECT_NE(r.err.find("==> archivers/ccmix\n"), std::string::npos);

	// The store: "<id>|<INDEX line>" and "<id>|<file>" lines.
	std::map<std::string, std::string> path_of;
	std::map<std::string, std::vector<std::string>> stored;
	std::vector<std::string> index
	    = split_lines(read_file(live_store_dir() + "/index"));
	for (const auto &line : index) {
		size_t bar = line.find('|');
		size_t path = line.find('|', bar + 1) + 1;
		path_of[line.substr(0, bar)]
		    = line.substr(path, line.find('|', path) - path);
		stored[line.substr(0, bar)];
	}
	for (const auto &line :
	    split_lines(read_file(live_store_dir() + "/plist"))) {
		size_t bar = line.find('|');
		stored[line.substr(0, bar)].push_back(line.substr(bar + 1));
	}
	EXPECT_EQ(
	    index.size(), split_lines(read_file(tree + "/INDEX-13")).size());
	EXPECT_EQ(stored.size(), index.size());
	for (const auto &[id, files] : stored) {
		SCOPED_TRACE(path_of[id]);
		ASSERT_EQ(want.count(path_of[id]), 1u);
		EXPECT_EQ(files, want[path_of[id]]);
	}
	clear_store_base();
}
