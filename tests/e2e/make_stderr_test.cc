// What the show-plist makes write on their standard error: each make's
// text is written to the update's standard error byte for byte when its
// port's turn comes in INDEX order, before that port's failure line, so
// that the whole of it is the same for every TOLVANE_JOBS; a flavored
// port's makes are written once each; a port that reuses its stored list
// runs no make and has nothing to write; megabytes of it neither block a
// make nor stay in memory; and an update that fails or is ended writes the
// text of the ports up to the one where it stops, and of none after.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"
#include "testlib/messages.h"

namespace fs = std::filesystem;

// show-plist of a port directory: the flavor is the FLAVOR given, else the
// first word of <port>/flavors, else "default"; asked for the names, it
// prints <port>/pkgname.<flavor>, the flavor and <port>/flavors. With
// <port>/linger it leaves a process behind that holds its standard error
// for 20 s and then writes <port>/lingered (its pid in <port>/linger.pid).
// On its standard error it writes <port>/say.<flavor>, then with
// <port>/mega lines "<port's name>: <mega>" up to that many bytes. It
// sleeps for the seconds in <port>/sleep. With <port>/signal it waits until
// the ports named in <port>/signal.wait are done, and a moment more, sends
// its parent that signal and waits 5 s, writing <port>/slept if it is let
// be. With <port>/waitfor it waits until that many ports are done, then writes
// to <port>/seen how many were, to <port>/spilling how many spill files tolvane
// holds open and to <port>/peak the most memory tolvane has held (VmHWM, in
// kB). It prints one file, writes <port>/late.<flavor> on its standard error,
// and exits with the status in <port>/fail.<flavor> when that file exists; a
// make that gets to its end leaves done.<flavor>.
static const char STDERR_MAKE[] = R"sh(*'-V INDEXFILE'*) echo INDEX-14 ;;
*show-plist*)
	d=$2 f=
	for a; do case $a in FLAVOR=*) f=${a#FLAVOR=} ;; esac; done
	[ -n "$f" ] || f=$(cut -d' ' -f1 "$d/flavors" 2>/dev/null)
	[ -n "$f" ] || f=default
	case "$*" in *TOLVANE_NAMES=yes*)
		printf '@tolvane pkgname %s\n@tolvane flavor %s\n@tolvane flavors %s\n' \
		    "$(cat "$d/pkgname.$f")" "$f" "$(cat "$d/flavors")" ;;
	esac
	if [ -f "$d/linger" ]; then
		(sleep 20; : > "$d/lingered") > /dev/null &
		echo $! > "$d/linger.pid"
	fi
	if [ -f "$d/say.$f" ]; then cat "$d/say.$f" >&2; fi
	if [ -f "$d/mega" ]; then
		yes "${d##*/}: $(cat "$d/mega")" | head -c "$(cat "$d/mega")" >&2
	fi
	if [ -f "$d/sleep" ]; then sleep "$(cat "$d/sleep")"; fi
	if [ -f "$d/signal" ]; then
		for p in $(cat "$d/signal.wait" 2>/dev/null); do
			while [ ! -f "@PORTS@/$p/done.default" ]; do sleep 0.02; done
		done
		# A make just done may not have been read yet.
		if [ -f "$d/signal.wait" ]; then sleep 0.3; fi
		kill -"$(cat "$d/signal")" $PPID
		sleep 5
		: > "$d/slept"
	fi
	if [ -f "$d/waitfor" ]; then
		n=0
		while [ "$(ls '@PORTS@'/*/*/done.* 2>/dev/null | wc -l)" -lt "$(cat "$d/waitfor")" ] && [ $n -lt 400 ]; do
			n=$((n + 1))
			sleep 0.05
		done
		ls '@PORTS@'/*/*/done.* 2>/dev/null | wc -l | tr -d ' ' > "$d/seen"
		ls -l /proc/$PPID/fd 2>/dev/null | grep -c 'spill' > "$d/spilling"
		grep VmHWM /proc/$PPID/status 2>/dev/null | tr -dc 0-9 > "$d/peak"
	fi
	echo "share/${d##*/}/$f"
	if [ -f "$d/late.$f" ]; then cat "$d/late.$f" >&2; fi
	if [ -f "$d/fail.$f" ]; then exit "$(cat "$d/fail.$f")"; fi
	: > "$d/done.$f" ;;
)sh";

class MakeStderr : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(STDERR_MAKE);
	}
	run_result run(const std::string &jobs,
	    const std::vector<std::string> &args, env_list env = {})
	{
		std::vector<fs::path> done;
		for (const auto &e : fs::recursive_directory_iterator(ports))
			if (e.path().filename().string().starts_with("done."))
				done.push_back(e.path());
		for (const auto &path : done)
			fs::remove(path);
		env.push_back({"TOLVANE_JOBS", jobs});
		return update(args, env);
	}
};

// Bytes that are no text: a NUL, control characters, bytes above 127, and
// no newline at the end.
static const std::string ODD_BYTES
    = with_nuls("d/odd: \x01\t\xff\xfe\0after a NUL, not ended");

// The ports of the update, in INDEX order: c/py-x has two flavors, py310
// (its default) and py311, each with a line of its own.
struct ports_case {
	const char *name;
	std::vector<std::string> args;
	bool py311_first; // py311's line comes before py310's
	std::vector<std::pair<std::string, std::string>> files;
	int status;
	std::string err;
};

TEST_F(MakeStderr, InIndexOrderBeforeEachPortsFailureWhateverTheJobs)
{
	// The earlier ports take longer, so that with several makes at once
	// the later ones end first; e/fails fails at once.
	put("a/slow", "say.default", "a/slow: first words\n");
	put("a/slow", "sleep", "0.5");
	put("a/slow", "late.default", "a/slow: last words\n");
	put("b/quiet", "sleep", "0.3");
	put("c/py-x", "flavors", "py310 py311");
	put("c/py-x", "pkgname.py310", "py310-x-1");
	put("c/py-x", "pkgname.py311", "py311-x-1");
	put("c/py-x", "say.py310", "c/py-x: the default flavor\n");
	put("c/py-x", "say.py311", "c/py-x: py311\n");
	put("c/py-x", "sleep", "0.2");
	put("d/odd", "say.default", ODD_BYTES);
	put("e/fails", "say.default", "e/fails: cannot go on\n");
	put("e/fails", "fail.default", "3");
	put("f/last", "say.default", "f/last: done early\n");

	const std::string start
	    = "Creating store\n"
	      "Previous store does not exist, creating from scratch\n";
	const std::string a = "a/slow: first words\na/slow: last words\n";
	const std::string py310 = "c/py-x: the default flavor\n";
	const std::string py311 = "c/py-x: py311\n";
	const std::string e = "e/fails: cannot go on\n";
	const std::string f = "f/last: done early\n";
	const std::string e_failed
	    = "tolvane: e/fails: make show-plist failed\n";
	const std::string status3 = "tolvane: make: exited with error 3\n";
	const ports_case cases[] = {
	    {"-K, every port named", {"-u", "-K", "-vv"}, false, {}, 3,
		start + "==> a/slow\n" + a + "==> b/quiet\n" + "==> c/py-x\n"
		    + py310 + "==> d/odd\n" + ODD_BYTES + "==> e/fails\n" + e
		    + "==> c/py-x\n" + py311 + "==> f/last\n" + f + e_failed
		    + status3},
	    // The ports after the failing one are not written, whatever their
	    // makes did; c/py-x's py311 run is one of them.
	    {"the failing port ends it", {"-u"}, false, {}, 3,
		a + py310 + ODD_BYTES + e + e_failed + status3},
	    {"-K, a flavor fails too", {"-u", "-K"}, false,
		{{"c/py-x/fail.py311", "4"}}, 3,
		a + py310 + ODD_BYTES + e + py311 + f + e_failed
		    + "tolvane: c/py-x: make FLAVOR=py311 show-plist failed\n"
		    + status3},
	    // The line that first waits for the default flavor's make is
	    // py311's: that make's text comes there, before its own run's,
	    // and once.
	    {"-K, the other flavor's line first", {"-u", "-K", "-vv"}, true, {},
		3,
		start + "==> a/slow\n" + a + "==> b/quiet\n" + "==> c/py-x\n"
		    + py310 + py311 + "==> d/odd\n" + ODD_BYTES
		    + "==> e/fails\n" + e + "==> c/py-x\n" + "==> f/last\n" + f
		    + e_failed + status3},
	    {"the default flavor fails", {"-u"}, false,
		{{"c/py-x/fail.py310", "5"}}, 5,
		a + py310
		    + "tolvane: c/py-x: make show-plist failed\n"
		      "tolvane: make: exited with error 5\n"},
	};
	for (const auto &c : cases) {
		std::vector<std::string> lines
		    = {index_line("slow-1", "a/slow"),
			index_line("quiet-1", "b/quiet"),
			index_line("py310-x-1", "c/py-x"),
			index_line("odd-1", "d/odd"),
			index_line("fails-1", "e/fails"),
			index_line("py311-x-1", "c/py-x"),
			index_line("last-1", "f/last")};
		if (c.py311_first)
			std::swap(lines[2], lines[5]);
		index_lines(lines);
		for (const auto &[file, content] : c.files)
			write_file(ports + "/" + file, content);
		for (const char *jobs : {"1", "2", "8"}) {
			SCOPED_TRACE(
			    std::string(c.name) + ", TOLVANE_JOBS=" + jobs);
			clear_store_base();
			run_result r = run(jobs, c.args);
			EXPECT_EQ(r.status, c.status);
			EXPECT_EQ(r.err, c.err);
		}
		for (const auto &file : c.files)
			fs::remove(ports + "/" + file.first);
	}
}

TEST_F(MakeStderr, APortThatReusesItsStoredListHasNothingToWrite)
{
	put("a/one", "say.default", "a/one: says\n");
	put("b/two", "say.default", "b/two: says\n");
	put("c/py-x", "flavors", "py310 py311 py312");
	for (const char *f : {"py310", "py311", "py312"}) {
		put("c/py-x", std::string("pkgname.") + f,
		    std::string(f) + "-x-1");
		put("c/py-x", std::string("say.") + f,
		    std::string("c/py-x: ") + f + "\n");
	}
	const std::vector<std::string> first = {index_line("one-1", "a/one"),
	    index_line("two-1", "b/two"), index_line("py310-x-1", "c/py-x"),
	    index_line("py311-x-1", "c/py-x"),
	    index_line("py312-x-1", "c/py-x")};
	// b/two and py311 have new versions; a/one, py310 and py312 keep
	// their lists. py311's line is the first to wait for the default
	// flavor's make, which runs to tell the flavors; py312's make runs
	// too, or is ended, but no line takes its list.
	const std::vector<std::string> second = {index_line("one-1", "a/one"),
	    index_line("two-2", "b/two"), index_line("py310-x-1", "c/py-x"),
	    index_line("py311-x-2", "c/py-x"),
	    index_line("py312-x-1", "c/py-x")};
	for (const char *jobs : {"1", "8"}) {
		SCOPED_TRACE(std::string("TOLVANE_JOBS=") + jobs);
		clear_store_base();
		put("c/py-x", "pkgname.py311", "py311-x-1");
		index_lines(first);
		run_result r = run(jobs, {"-u"});
		ASSERT_EQ(r.status, 0);
		EXPECT_EQ(r.err,
		    "a/one: says\nb/two: says\nc/py-x: py310\nc/py-x: py311\n"
		    "c/py-x: py312\n");
		put("c/py-x", "pkgname.py311", "py311-x-2");
		index_lines(second);
		r = run(jobs, {"-u"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "b/two: says\nc/py-x: py310\nc/py-x: py311\n");
		// Nothing changed: no make runs and nothing is written.
		r = run(jobs, {"-u"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(plist_calls().size(), 0u);
	}
}

TEST_F(MakeStderr, AProcessLeftBehindHoldingItDoesNotHoldTheUpdate)
{
	put("a/one", "say.default", "a/one: says\n");
	put("a/one", "linger", "");
	put("b/two", "say.default", "b/two: says\n");
	index_lines(
	    {index_line("one-1", "a/one"), index_line("two-1", "b/two")});
	for (const char *jobs : {"1", "4"}) {
		SCOPED_TRACE(std::string("TOLVANE_JOBS=") + jobs);
		clear_store_base();
		run_result r = run(jobs, {"-u"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "a/one: says\nb/two: says\n");
		EXPECT_EQ(split_lines(live("plist")).size(), 2u);
		// The update was over while that process went on.
		EXPECT_FALSE(path_exists(ports + "/a/one/lingered"));
		std::string pid = read_file(ports + "/a/one/linger.pid");
		ASSERT_FALSE(pid.empty());
		kill(std::stoi(pid), SIGKILL);
	}
}

// The text that "yes <word> | head -c <bytes>" gives.
static std::string
repeated(const std::string &word, size_t bytes)
{
	std::string text;
	while (text.size() < bytes)
		text += word + "\n";
	text.resize(bytes);
	return text;
}

TEST_F(MakeStderr, MegabytesOfItNeitherBlockAMakeNorStayInMemory)
{
	// a/first, the port at the head, waits until the seven others are
	// done, each having written 3 MB on its standard error: if a make
	// waited on its full pipe, or the text stayed in memory, that would
	// show. It then notes how many were done and whether tolvane held its
	// spill file.
	const size_t mega = 3000000;
	put("a/first", "say.default", "a/first: waited\n");
	std::vector<std::string> lines = {index_line("first-1", "a/first")};
	std::string expected = "a/first: waited\n";
	for (int i = 0; i < 7; i++) {
		std::string n = "p" + std::to_string(i);
		put("b/" + n, "say.default", n + ": a few words first\n");
		put("b/" + n, "mega", std::to_string(mega));
		lines.push_back(index_line(n + "-1", "b/" + n));
		expected += n + ": a few words first\n"
		    + repeated(n + ": " + std::to_string(mega), mega);
	}
	index_lines(lines);
	static const struct {
		const char *what;
		env_list env;
	} budgets[] = {
	    {"the build's budget", {}},
	    // Every finished make's text, the short ones too, goes to the
	    // spill file.
	    {"no finished text in memory",
		{{"TOLVANE_FAULT_BOUND", "make-stderr:0"}}},
	};
	for (const auto &b : budgets) {
		for (const char *jobs : {"1", "8"}) {
			SCOPED_TRACE(
			    std::string(b.what) + ", TOLVANE_JOBS=" + jobs);
			clear_store_base();
			fs::remove(ports + "/a/first/seen");
			if (std::string(jobs) == "1")
				fs::remove(ports + "/a/first/waitfor");
			else
				put("a/first", "waitfor", "7");
			run_result r = run(jobs, {"-u"}, b.env);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err.size(), expected.size());
			EXPECT_TRUE(r.err == expected);
			EXPECT_EQ(split_lines(live("plist")).size(), 8u);
			if (std::string(jobs) == "1")
				continue;
			// The others ran to their end while a/first waited.
			EXPECT_EQ(read_file(ports + "/a/first/seen"), "7\n");
			if (path_exists("/proc/self/fd")) {
				EXPECT_EQ(
				    read_file(ports + "/a/first/spilling"),
				    "1\n");
				// tolvane never held as much as the makes
				// wrote (about 9 MB here, the sanitizers'
				// own included).
				std::string peak
				    = read_file(ports + "/a/first/peak");
				ASSERT_FALSE(peak.empty());
				EXPECT_LT(std::stoul(peak) * 1024, 7 * mega);
			}
		}
	}
}

TEST_F(MakeStderr, AnEndedUpdateWritesTheTextOfThePortInTurn)
{
	// b/two, the port in turn, writes on its standard error, a last line
	// not ended included, and then has the update ended; c/three and
	// d/four, after it, are done by then when they run at once with it,
	// and so is a/one, before it.
	put("a/one", "say.default", "a/one: written\n");
	put("b/two", "say.default", "b/two: before the end\nb/two: not ended");
	put("c/three", "say.default", "c/three: done early\n");
	put("d/four", "say.default", "d/four: done early\n");
	index_lines({index_line("one-1", "a/one"), index_line("two-1", "b/two"),
	    index_line("three-1", "c/three"), index_line("four-1", "d/four")});
	static const struct {
		const char *name;
		int number;
	} signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}};
	for (const auto &sig : signals) {
		for (const char *jobs : {"1", "4"}) {
			SCOPED_TRACE(
			    std::string(sig.name) + ", TOLVANE_JOBS=" + jobs);
			clear_store_base();
			put("b/two", "signal", sig.name);
			if (std::string(jobs) == "1")
				fs::remove(ports + "/b/two/signal.wait");
			else
				put("b/two", "signal.wait",
				    "a/one c/three d/four");
			run_result r = run(jobs, {"-u"});
			EXPECT_EQ(r.status, 128 + sig.number);
			EXPECT_EQ(r.err,
			    "a/one: written\nb/two: before the end\n"
			    "b/two: not ended");
			EXPECT_FALSE(path_exists(ports + "/b/two/slept"));
		}
	}
}

// The copied stand-in tree, its INDEX made, then its Makefiles changed so
// that their makes write on their standard error: a warning of bmake's own
// in three ports, one for each flavor of devel/py-setuptools, and an error
// that fails textproc/texinfo.
class MakeStderrStandIn : public PortsTreeCopy {
    protected:
	void SetUp() override
	{
		PortsTreeCopy::SetUp();
		if (IsSkipped() || HasFailure())
			return;
		clear_store_base();
		run_result r = make_ports_index(tree, bin);
		ASSERT_EQ(r.status, 0) << r.err;
		append("sysutils/tmux", ".warning tmux has a word to say\n");
		append("devel/gettext", ".warning gettext has one too\n");
		append("devel/py-setuptools",
		    ".warning setuptools for ${FLAVOR}\n");
		append("textproc/texinfo", ".error texinfo cannot be read\n");
	}
	void TearDown() override
	{
		clear_store_base();
	}
	void append(const std::string &port, const std::string &text) const
	{
		std::string makefile = tree + "/" + port + "/Makefile";
		write_file(makefile, read_file(makefile) + text);
	}
};

TEST_F(MakeStderrStandIn, BmakesMessagesInIndexOrderForEveryJobCount)
{
	std::string serial;
	for (const char *jobs : {"1", "2", "8"}) {
		SCOPED_TRACE(std::string("TOLVANE_JOBS=") + jobs);
		clear_store_base();
		env_list env = ports_tree_env(tree);
		env.push_back({"TOLVANE_JOBS", jobs});
		run_result r
		    = run_tolvane({"-u", "-K", "-H", tree}, env, {bin});
		EXPECT_EQ(r.status, 1);
		if (serial.empty())
			serial = r.err;
		else
			EXPECT_EQ(r.err, serial);
	}
	// Each message once, in the order of the INDEX's lines, and the
	// failure's line after them all.
	std::string index = read_file(tree + "/INDEX-14");
	std::vector<std::pair<size_t, std::string>> expected = {
	    {index.find("|" + tree + "/sysutils/tmux|"), "tmux has a word"},
	    {index.find("|" + tree + "/devel/gettext|"), "gettext has one"},
	    {index.find("py310-setuptools"), "setuptools for py310"},
	    {index.find("py311-setuptools"), "setuptools for py311"},
	    {index.find("|" + tree + "/textproc/texinfo|"),
		"texinfo cannot be read"},
	};
	std::sort(expected.begin(), expected.end());
	size_t at = 0;
	for (const auto &[line, text] : expected) {
		SCOPED_TRACE(text);
		ASSERT_NE(line, std::string::npos);
		size_t found = serial.find(text);
		EXPECT_NE(found, std::string::npos) << serial;
		EXPECT_EQ(serial.rfind(text), found);
		EXPECT_GE(found, at) << serial;
		at = found;
	}
	EXPECT_TRUE(serial.ends_with("tolvane: textproc/texinfo: make "
				     "show-plist failed\n"
				     "tolvane: make: exited with error 1\n"))
	    << serial;
}
