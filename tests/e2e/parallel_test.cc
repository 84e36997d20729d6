// The update with several show-plist calls at once (TOLVANE_JOBS, by default
// one per processor): the same store and messages as one call at a time, at
// most that many makes at once, one make for the lines of one port directory,
// no slot idle behind a slow port, the first failing port in INDEX order
// deciding how the update ends, no make left behind, and the values refused.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"
#include "testlib/messages.h"

namespace fs = std::filesystem;

// Every show-plist call writes its pid to <port>/pid and counts the makes
// running at that moment into the file "running". Files in the port's
// directory steer it: "sleep" (seconds to wait first), "waitfor" (a number
// of ports whose make must be done first: it waits up to 20 s, then notes
// the stall in "stalled"; after the wait it writes to "spilling" how many
// spill files tolvane holds open), "plist" (what it prints), "kill" (it
// kills itself with SIGKILL), "fail" (the status it exits with); a make that
// gets to its end leaves "done". Two makes in one
// directory at once leave a line in "overlaps". With "vanish" in the tree,
// the INDEXFILE query removes the script, so that show-plist cannot be run.
static const char PARALLEL_MAKE[] = R"sh(*'-V INDEXFILE'*)
	if [ -f '@PORTS@/vanish' ]; then rm -f "$0"; fi
	echo INDEX-14 ;;
*show-plist*)
	d=$2
	echo $$ > "$d/pid"
	: > '@WORLD@/run'/$$
	ls '@WORLD@/run' | wc -l >> '@PORTS@/running'
	mkdir "$d/.busy" 2>/dev/null || echo "$d" >> '@PORTS@/overlaps'
	if [ -f "$d/sleep" ]; then sleep "$(cat "$d/sleep")"; fi
	if [ -f "$d/waitfor" ]; then
		n=0
		while [ "$(ls '@PORTS@'/*/*/done 2>/dev/null | wc -l)" -lt "$(cat "$d/waitfor")" ]; do
			n=$((n + 1))
			if [ $n -gt 400 ]; then echo "$d" >> '@PORTS@/stalled'; break; fi
			sleep 0.05
		done
		ls -l /proc/$PPID/fd 2>/dev/null | grep -c 'spill' > "$d/spilling"
	fi
	if [ -f "$d/plist" ]; then cat "$d/plist"; fi
	rmdir "$d/.busy"
	rm -f '@WORLD@/run'/$$
	if [ -f "$d/kill" ]; then kill -9 $$; fi
	if [ -f "$d/fail" ]; then exit "$(cat "$d/fail")"; fi
	: > "$d/done" ;;
)sh";

// What an update leaves: its outcome and the files of the live and the new
// store.
struct update_outcome {
	run_result run;
	std::string index, plist, new_index, new_plist;
	std::vector<std::string> calls; // show-plist directories, sorted
};

class Parallel : public FakeTree {
    protected:
	std::string tools = world / "tools";

	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(PARALLEL_MAKE);
		fs::create_directories(world / "run");
		// A PATH without the system's make, so that a make removed
		// from bin cannot be found elsewhere.
		fs::create_directories(tools);
		for (const char *tool : {"sh", "cat", "sleep", "mkdir", "rmdir",
			 "rm", "ls", "wc", "grep"})
			fs::create_symlink(
			    std::string("/bin/") + tool, tools + "/" + tool);
	}

	run_result run(const std::string &jobs,
	    const std::vector<std::string> &args = {"-u"})
	{
		fs::remove(ports + "/running");
		return FakeTree::update(args,
		    {{"TOLVANE_JOBS", jobs}, {"PATH", bin + ":" + tools}});
	}
	update_outcome update(const std::string &jobs,
	    const std::vector<std::string> &args = {"-u"})
	{
		update_outcome o;
		o.run = run(jobs, args);
		o.index = live("index");
		o.plist = live("plist");
		o.new_index = read_file(live_store_dir() + ".new/index");
		o.new_plist = read_file(live_store_dir() + ".new/plist");
		for (const auto &call : plist_calls())
			o.calls.push_back(call.substr(3));
		std::sort(o.calls.begin(), o.calls.end());
		return o;
	}
	// The most makes that ran at once in the last update.
	int most_at_once()
	{
		std::istringstream counts(read_file(ports + "/running"));
		int most = 0;
		for (int n; counts >> n;)
			most = std::max(most, n);
		return most;
	}
	// Whether the process whose pid the port's last make wrote is gone.
	bool make_gone(const std::string &dir)
	{
		std::string pid = read_file(ports + "/" + dir + "/pid");
		return pid.empty() || kill(std::stoi(pid), 0) != 0;
	}
};

static void
expect_same(const update_outcome &got, const update_outcome &serial)
{
	EXPECT_EQ(got.run.status, serial.run.status);
	EXPECT_EQ(got.run.out, serial.run.out);
	EXPECT_EQ(got.run.err, serial.run.err);
	EXPECT_EQ(got.index, serial.index);
	EXPECT_EQ(got.plist, serial.plist);
	EXPECT_EQ(got.new_index, serial.new_index);
	EXPECT_EQ(got.new_plist, serial.new_plist);
	EXPECT_EQ(got.calls, serial.calls);
}

TEST_F(Parallel, SameStoreAndMessagesAsOneAtATime)
{
	// Ports with lists of every shape; some take longer, so that makes end
	// out of INDEX order. p07 has two flavors: two INDEX lines, one
	// directory.
	std::vector<std::string> first, second;
	for (int i = 0; i < 24; i++) {
		char dir[16];
		snprintf(dir, sizeof(dir), "c/p%02d", i);
		std::string plist;
		for (int j = 0; j < i * 7; j++)
			plist += "share/p" + std::to_string(i) + "/f"
			    + std::to_string(j)
			    + (j % 5 == 0 ? "\n@dir x\n" : "\n");
		if (i == 3)
			plist = "";
		if (i == 5)
			plist = "bin/a\nbin/unterminated";
		if (i == 6)
			plist = std::string(100000, 'L') + "\nbin/after-long\n";
		if (i == 8)
			plist = with_nuls("bin/nul\0cut\nbin/b\n");
		if (i == 9)
			for (int j = 0; j < 30000; j++)
				plist += "lib/many/" + std::to_string(j) + "\n";
		put(dir, "plist", plist);
		if (i % 4 == 1)
			put(dir, "sleep", "0.15");
		first.push_back(
		    index_line("p" + std::to_string(i) + "-1.0", dir));
		if (i == 7)
			first.push_back(index_line("py-p7-1.1", dir));
	}
	// The refresh: new versions, a new port in front, a moved port, one
	// port gone.
	second = first;
	second.insert(second.begin(), index_line("new-0.1", "a/new"));
	put("a/new", "plist", "new/file\n");
	second[3] = index_line("p2-2.0", "c/p02");
	second[12] = index_line("p10-1.0", "d/p10");
	put("d/p10", "plist", "moved/file\n");
	put("d/p10", "sleep", "0.2");
	second.erase(second.begin() + 18);
	second[20] = index_line("p19-1.0_1", "c/p19");

	std::vector<update_outcome> serial;
	for (const char *jobs : {"1", "2", "8"}) {
		SCOPED_TRACE(std::string("TOLVANE_JOBS=") + jobs);
		clear_store_base();
		index_lines(first);
		update_outcome scratch = update(jobs, {"-u", "-vvv"});
		ASSERT_EQ(scratch.run.status, 0) << scratch.run.err;
		// The two lines of c/p07 share one run.
		EXPECT_EQ(scratch.calls.size(), first.size() - 1);
		int most = most_at_once();
		index_lines(second);
		update_outcome refresh = update(jobs, {"-u", "-vvv"});
		ASSERT_EQ(refresh.run.status, 0) << refresh.run.err;
		// Each line of c/p07 finds its own package's record and
		// version: neither runs make again.
		EXPECT_EQ(refresh.calls,
		    (std::vector<std::string> {ports + "/a/new",
			ports + "/c/p02", ports + "/c/p19", ports + "/d/p10"}));
		EXPECT_FALSE(path_exists(ports + "/overlaps"));
		if (serial.empty()) {
			EXPECT_EQ(most, 1);
			serial = {scratch, refresh};
			continue;
		}
		EXPECT_LE(most, std::stoi(jobs));
		EXPECT_GT(most, 1);
		expect_same(scratch, serial[0]);
		expect_same(refresh, serial[1]);
	}
	EXPECT_NE(serial[0].plist.find("\n10|bin/nul\n10|bin/b\n"),
	    std::string::npos);
	EXPECT_NE(serial[0].plist.find("\n6|bin/a\n6|bin/unterminated\n"),
	    std::string::npos);
}

// The lines of text that do not end in tail.
static std::string
without_lines(const std::string &text, const std::string &tail)
{
	std::istringstream in(text);
	std::string out;
	for (std::string line; std::getline(in, line);)
		if (line.size() < tail.size()
		    || line.compare(
			   line.size() - tail.size(), tail.size(), tail)
			!= 0)
			out += line + "\n";
	return out;
}

TEST_F(Parallel, TheLinesOfOnePortDirectoryShareOneMake)
{
	// Six flavors of one port, each with its own version, and other ports
	// between them: one make for the six, whose list each of them gets.
	std::vector<std::string> lines, changed;
	for (int i = 0; i < 6; i++) {
		std::string flavor = "py3" + std::to_string(i) + "-x-1.";
		lines.push_back(
		    index_line(flavor + std::to_string(i), "lang/x"));
		changed.push_back(index_line(flavor + "9", "lang/x"));
		for (auto *v : {&lines, &changed})
			v->push_back(index_line("o" + std::to_string(i) + "-1",
			    "o/" + std::to_string(i)));
		put("o/" + std::to_string(i), "plist", "o\n");
		put("o/" + std::to_string(i), "sleep", "0.1");
	}
	// The first flavor keeps its version in the refresh and reuses its
	// stored list; the other five share one make.
	changed[0] = lines[0];
	put("lang/x", "plist", "lib/x.so\n@dir x\nshare/x\n");
	put("lang/x", "sleep", "0.1");
	std::string x_files;
	for (int id = 1; id <= 11; id += 2)
		x_files += std::to_string(id) + "|lib/x.so\n"
		    + std::to_string(id) + "|share/x\n";
	std::vector<update_outcome> serial;
	for (const char *jobs : {"1", "8"}) {
		SCOPED_TRACE(std::string("TOLVANE_JOBS=") + jobs);
		clear_store_base();
		index_lines(lines);
		update_outcome scratch = update(jobs, {"-u", "-vvv"});
		ASSERT_EQ(scratch.run.status, 0) << scratch.run.err;
		EXPECT_EQ(std::count(scratch.calls.begin(), scratch.calls.end(),
			      ports + "/lang/x"),
		    1);
		EXPECT_EQ(scratch.calls.size(), 7u);
		int most = most_at_once();
		EXPECT_EQ(without_lines(scratch.plist, "|o"), x_files);
		index_lines(changed);
		update_outcome refresh = update(jobs, {"-u", "-vvv"});
		ASSERT_EQ(refresh.run.status, 0) << refresh.run.err;
		EXPECT_EQ(refresh.calls,
		    std::vector<std::string> {ports + "/lang/x"});
		EXPECT_EQ(refresh.run.err.find("===> lang/x using stored data"),
		    refresh.run.err.rfind("===> lang/x using stored data"));
		EXPECT_EQ(without_lines(refresh.plist, "|o"), x_files);
		EXPECT_FALSE(path_exists(ports + "/overlaps"));
		if (serial.empty()) {
			serial = {scratch, refresh};
			continue;
		}
		EXPECT_GT(most, 1);
		expect_same(scratch, serial[0]);
		expect_same(refresh, serial[1]);
	}
}

TEST_F(Parallel, ASlowFirstPortIdlesNoSlot)
{
	// The first port's make ends only once every other port's make is
	// done; with four jobs the other three slots run all of them in the
	// meantime. Their lists, about 1.6 MiB each in memory, are more than
	// the update holds in memory while they wait: the later ones wait in
	// the spill file.
	std::string big;
	for (int j = 0; j < 20000; j++)
		big += "share/some/rather/long/directory/name/file"
		    + std::to_string(j) + "\n";
	std::vector<std::string> lines;
	const int n = 40;
	for (int i = 0; i < n; i++) {
		char dir[16];
		snprintf(dir, sizeof(dir), "c/p%02d", i);
		put(dir, "plist", i == 0 ? "head\n" : std::to_string(i) + big);
		lines.push_back(
		    index_line("p" + std::to_string(i) + "-1", dir));
	}
	index_lines(lines);
	update_outcome serial = update("1", {"-u", "-vv"});
	ASSERT_EQ(serial.run.status, 0) << serial.run.err;

	for (int i = 0; i < n; i++) {
		char dir[16];
		snprintf(dir, sizeof(dir), "c/p%02d", i);
		fs::remove(ports + "/" + dir + "/done");
	}
	put("c/p00", "waitfor", std::to_string(n - 1));
	clear_store_base();
	update_outcome parallel = update("4", {"-u", "-vv"});
	EXPECT_FALSE(path_exists(ports + "/stalled"));
	EXPECT_LE(most_at_once(), 4);
	expect_same(parallel, serial);
	if (path_exists("/proc/self/fd")) {
		EXPECT_EQ(read_file(ports + "/c/p00/spilling"), "1\n");
	}
	// Nothing of the spill file is left in the store's directory.
	for (const auto &e : fs::directory_iterator(live_store_dir()))
		EXPECT_TRUE(e.path().filename() == "index"
		    || e.path().filename() == "plist"
		    || e.path().filename() == "flavors"
		    || e.path().filename() == "source"
		    || e.path().filename() == "search")
		    << e.path();
}

TEST_F(Parallel, TheFirstFailingPortInIndexOrderDecides)
{
	// Four ports a, b, c, d in INDEX order; a previous store holds them
	// with other versions, so that every one runs make.
	static const struct {
		const char *name;
		std::vector<std::pair<std::string, std::string>> files;
		int status;
		std::string err;
	} cases[] = {
	    {"the earlier port fails later",
		{{"a/sleep", "0.5"}, {"a/fail", "3"}, {"b/sleep", "0.1"},
		    {"b/fail", "5"}, {"c/sleep", "1.5"}, {"d/sleep", "1.5"}},
		3, "tolvane: make: exited with error 3\n"},
	    {"the earlier port is killed later",
		{{"b/sleep", "0.5"}, {"b/kill", ""}, {"c/fail", "2"},
		    {"d/sleep", "1.5"}},
		71, "tolvane: make: exited on signal 9\n"},
	    {"a later port fails, the earlier ones take longer",
		{{"a/sleep", "0.4"}, {"b/sleep", "0.4"}, {"c/fail", "4"},
		    {"d/sleep", "1.5"}},
		4, "tolvane: make: exited with error 4\n"},
	};
	const char *dirs[] = {"a", "b", "c", "d"};
	for (const auto &c : cases) {
		update_outcome serial;
		for (const char *jobs : {"1", "2", "8"}) {
			SCOPED_TRACE(
			    std::string(c.name) + ", TOLVANE_JOBS=" + jobs);
			clear_store_base();
			std::vector<std::string> old_lines, lines;
			for (const char *d : dirs) {
				fs::remove_all(ports + "/" + d);
				put(d, "plist",
				    std::string("share/") + d + "/file\n");
				old_lines.push_back(
				    index_line(std::string(d) + "-1", d));
				lines.push_back(
				    index_line(std::string(d) + "-2", d));
			}
			index_lines(old_lines);
			update_outcome before = update("1");
			ASSERT_EQ(before.run.status, 0) << before.run.err;
			for (const char *d : dirs)
				fs::remove(ports + "/" + d + "/done");
			for (const auto &[file, content] : c.files)
				put(file.substr(0, 1), file.substr(2), content);
			index_lines(lines);

			update_outcome got = update(jobs, {"-u", "-vv"});
			EXPECT_EQ(got.run.status, c.status);
			EXPECT_EQ(
			    got.run.err.substr(got.run.err.rfind("tolvane: ")),
			    c.err)
			    << got.run.err;
			// The live store is untouched.
			EXPECT_EQ(got.index, before.index);
			EXPECT_EQ(got.plist, before.plist);
			for (const char *d : dirs)
				EXPECT_TRUE(make_gone(d)) << d;
			if (serial.calls.empty()) {
				serial = got;
				continue;
			}
			// The later makes may have started, so only the
			// messages, the status and the new store are compared.
			EXPECT_EQ(got.run.err, serial.run.err);
			EXPECT_EQ(got.new_index, serial.new_index);
			EXPECT_EQ(got.new_plist, serial.new_plist);
		}
	}
	// The makes that were ended never got to their end.
	usleep(1600 * 1000);
	EXPECT_FALSE(path_exists(ports + "/d/done"));
}

TEST_F(Parallel, AMakeThatCannotBeRunEndsWith69)
{
	put("a/one", "plist", "one\n");
	put("b/two", "plist", "two\n");
	index_lines(
	    {index_line("one-1", "a/one"), index_line("two-1", "b/two")});
	for (const char *jobs : {"1", "8"}) {
		SCOPED_TRACE(std::string("TOLVANE_JOBS=") + jobs);
		write_make(PARALLEL_MAKE);
		put("", "vanish", "");
		run_result r = run(jobs, {"-u", "-vv"});
		EXPECT_EQ(r.status, 69);
		EXPECT_EQ(r.err,
		    "Creating store\n"
		    "Previous store does not exist, creating from scratch\n"
		    "==> a/one\n"
		    "tolvane: a/one: make show-plist failed\n"
		    "tolvane: execvp(): make: No such file or directory\n"
		    "tolvane: make: exited with error 69\n"
		    "tolvane: hint: no make on the PATH: tolvane needs "
		    "FreeBSD's make (on Linux, bmake first on the PATH as "
		    "make)\n");
		EXPECT_EQ(read_file(live_store_dir() + ".new/plist"), "");
	}
}

TEST_F(Parallel, JobCounts)
{
	put("a/one", "plist", "one\n");
	index_lines({index_line("one-1", "a/one")});
	static const char *const accepted[] = {"", "1", "2", "1024"};
	for (const char *jobs : accepted) {
		SCOPED_TRACE(jobs);
		run_result r = run(jobs);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(live("plist"), "1|one\n");
	}
	static const char *const refused[] = {"0", "1025", "-1", "abc", "2x",
	    " 2", "2 ", "+2", "02", "0x10", "99999999999999999999"};
	for (const char *jobs : refused) {
		SCOPED_TRACE(jobs);
		clear_store_base();
		run_result r = run(jobs);
		EXPECT_EQ(r.status, 64);
		EXPECT_EQ(r.err,
		    std::string("tolvane: Invalid TOLVANE_JOBS: ") + jobs
			+ "\n");
		// Nothing but the ports-directory query has run, and no store
		// was touched.
		EXPECT_EQ(
		    read_file(log), "-f " + aux_makefile() + " -V PORTSDIR\n");
		EXPECT_FALSE(path_exists(store_base()));
	}
}

TEST_F(Parallel, UnsetOrEmptyRunsOneMakePerProcessor)
{
	long cores = sysconf(_SC_NPROCESSORS_ONLN);
	std::vector<std::string> lines;
	for (int i = 0; i < 12; i++) {
		std::string dir = "c/q" + std::to_string(i);
		put(dir, "plist", dir + "/file\n");
		put(dir, "sleep", "0.3");
		lines.push_back(
		    index_line("q" + std::to_string(i) + "-1", dir));
	}
	index_lines(lines);
	update_outcome serial = update("1", {"-u", "-vv"});
	ASSERT_EQ(serial.run.status, 0) << serial.run.err;
	EXPECT_EQ(most_at_once(), 1);
	for (bool set : {false, true}) {
		SCOPED_TRACE(set ? "TOLVANE_JOBS empty" : "TOLVANE_JOBS unset");
		clear_store_base();
		fs::remove(ports + "/running");
		update_outcome o;
		o.run = set ? run("", {"-u", "-vv"})
			    : FakeTree::update(
				{"-u", "-vv"}, {{"PATH", bin + ":" + tools}});
		EXPECT_EQ(o.run.status, 0) << o.run.err;
		EXPECT_EQ(o.run.err, serial.run.err);
		EXPECT_EQ(live("plist"), serial.plist);
		EXPECT_LE(most_at_once(), cores);
		if (cores > 1) {
			EXPECT_GT(most_at_once(), 1);
		}
	}
}

// The copied stand-in tree with its INDEX made.
class ParallelStandIn : public PortsTreeCopy {
    protected:
	void SetUp() override
	{
		PortsTreeCopy::SetUp();
		if (IsSkipped() || HasFailure())
			return;
		clear_store_base();
		run_result r = make_ports_index(tree, bin);
		ASSERT_EQ(r.status, 0) << r.err;
	}
	void TearDown() override
	{
		clear_store_base();
	}
	env_list env(const std::string &jobs = "1")
	{
		env_list e = ports_tree_env(tree);
		e.push_back({"TOLVANE_JOBS", jobs});
		return e;
	}
};

TEST_F(ParallelStandIn, SameStoreAndMessagesForEveryJobCount)
{
	std::string makefile = tree + "/sysutils/tmux/Makefile";
	std::string original = read_file(makefile);
	size_t at = original.find("PORTVERSION=");
	ASSERT_NE(at, std::string::npos);
	std::string changed = original;
	changed.replace(at, original.find('\n', at) - at, "PORTVERSION=\t9.9");
	std::vector<std::string> serial;
	for (const char *jobs : {"1", "2", "8"}) {
		SCOPED_TRACE(std::string("TOLVANE_JOBS=") + jobs);
		clear_store_base();
		write_file(makefile, original);
		std::vector<std::string> got;
		run_result r
		    = run_tolvane({"-u", "-vvv", "-H", tree}, env(jobs), {bin});
		ASSERT_EQ(r.status, 0) << r.err;
		got.push_back(r.err);
		got.push_back(read_file(live_store_dir() + "/index"));
		got.push_back(read_file(live_store_dir() + "/plist"));
		// A refresh in which one port has a new version.
		write_file(makefile, changed);
		r = make_ports_index(tree, bin);
		ASSERT_EQ(r.status, 0) << r.err;
		r = run_tolvane({"-u", "-vvv", "-H", tree}, env(jobs), {bin});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.err.find("===> sysutils/tmux versions differ"),
		    std::string::npos);
		got.push_back(r.err);
		got.push_back(read_file(live_store_dir() + "/index"));
		got.push_back(read_file(live_store_dir() + "/plist"));
		// Back to the first INDEX for the next job count.
		write_file(makefile, original);
		r = make_ports_index(tree, bin);
		ASSERT_EQ(r.status, 0) << r.err;
		if (serial.empty())
			serial = got;
		else
			EXPECT_EQ(got, serial);
	}
	EXPECT_GT(std::count(serial[2].begin(), serial[2].end(), '\n'), 100);
}
