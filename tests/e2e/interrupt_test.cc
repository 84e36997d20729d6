// An update that is asked for its progress or told to stop, and a make
// that prints without end: SIGINFO (SIGUSR1 where there is none) prints one
// progress line and changes nothing else; SIGINT, SIGTERM and SIGHUP end
// every make, reaped, leave the live store alone and end the update by that
// signal; a packing list beyond its bound fails its port like a failing
// make.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"
#include "testlib/messages.h"

namespace fs = std::filesystem;

// Every show-plist call writes its pid to <port>/pid and prints <port>/plist.
// Files in the port's directory steer it then: "signal" (it sends that signal
// to its parent, tolvane, once the ports named in "signal.wait" are ready,
// then goes on), "stubborn" (it ignores SIGTERM and never ends), "hang" (it
// waits 30 s); "rewrite" (it writes that over the INDEX file), "yes" (it
// prints that line without end; with "stubborn-yes", one line too many,
// and then it never ends, ignoring SIGTERM),
// "endless" (it prints one line without end). A port that gets to "stubborn" or
// "hang" writes "ready" first.
static const char INTERRUPT_MAKE[] = R"sh(*'-V INDEXFILE'*) echo INDEX-14 ;;
*show-plist*)
	d=$2
	echo $$ > "$d/pid"
	if [ -f "$d/plist" ]; then cat "$d/plist"; fi
	if [ -f "$d/signal" ]; then
		for p in $(cat "$d/signal.wait" 2>/dev/null); do
			while [ ! -f "@PORTS@/$p/ready" ]; do sleep 0.02; done
		done
		kill -"$(cat "$d/signal")" $PPID
		sleep 0.2
	fi
	if [ -f "$d/stubborn" ]; then
		trap '' TERM
		: > "$d/ready"
		while :; do :; done
	fi
	if [ -f "$d/hang" ]; then : > "$d/ready"; exec sleep 30; fi
	if [ -f "$d/rewrite" ]; then cat "$d/rewrite" > '@PORTS@/INDEX-14'; fi
	if [ -f "$d/yes" ] && [ -f "$d/stubborn-yes" ]; then
		trap '' TERM
		yes "$(cat "$d/yes")" | head -n 1000001
		while :; do :; done
	fi
	if [ -f "$d/yes" ]; then exec yes "$(cat "$d/yes")"; fi
	if [ -f "$d/endless" ]; then yes | tr -d '\n'; fi ;;
)sh";

#ifdef SIGINFO
static const char PROGRESS_SIGNAL[] = "INFO";
#else
static const char PROGRESS_SIGNAL[] = "USR1";
#endif

class Interrupt : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(INTERRUPT_MAKE);
	}
	run_result run(const std::string &jobs,
	    const std::vector<std::string> &args = {"-u"})
	{
		return update(args, {{"TOLVANE_JOBS", jobs}});
	}
	// Whether the process whose pid the port's make wrote is gone.
	bool make_gone(const std::string &dir)
	{
		std::string pid = read_file(ports + "/" + dir + "/pid");
		return pid.empty() || kill(std::stoi(pid), 0) != 0;
	}
};

TEST_F(Interrupt, ProgressLineOnRequestAndNothingElseChanges)
{
	const char *dirs[] = {"a/one", "b/two", "c/three"};
	std::vector<std::string> lines;
	for (const char *d : dirs) {
		port(d, std::string(d) + "/file\n");
		lines.push_back(index_line(std::string(d).substr(2) + "-1", d));
	}
	index_lines(lines);
	run_result quiet = run("1", {"-u", "-vv"});
	ASSERT_EQ(quiet.status, 0) << quiet.err;
	std::string plist = live("plist");

	put("b/two", "signal", PROGRESS_SIGNAL);
	for (const char *jobs : {"1", "4"}) {
		SCOPED_TRACE(std::string("TOLVANE_JOBS=") + jobs);
		clear_store_base();
		run_result r = run(jobs, {"-u", "-vv"});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(live("plist"), plist);
		std::smatch m;
		std::regex progress("tolvane: ([0-9]) of 3 ports done, ([0-9]) "
				    "ran make, ([0-9]) makes running, "
				    "[0-9]+\\.[0-9] s\n");
		ASSERT_TRUE(std::regex_search(r.err, m, progress)) << r.err;
		std::string rest = r.err;
		rest.erase(m.position(0), m.length(0));
		EXPECT_EQ(rest, quiet.err);
		// One at a time, the first port is written and the second
		// runs make when it asks.
		if (std::string(jobs) == "1") {
			EXPECT_EQ(m.str(1) + m.str(2) + m.str(3), "111");
			EXPECT_EQ(static_cast<size_t>(m.position(0)),
			    r.err.find("==> b/two\n") + 10);
		}
	}
}

TEST_F(Interrupt, EndingSignalsEndTheMakesAndThenTheUpdate)
{
	// a/one is done at once; b/two signals tolvane once c/three (which
	// ignores SIGTERM) and d/four (which waits) run.
	const char *dirs[] = {"a/one", "b/two", "c/three", "d/four"};
	std::vector<std::string> old_lines, lines;
	for (const char *d : dirs) {
		port(d, std::string(d) + "/file\n");
		std::string name = std::string(d).substr(2);
		old_lines.push_back(index_line(name + "-1", d));
		lines.push_back(index_line(name + "-2", d));
	}
	static const struct {
		const char *name;
		int number;
	} signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
	for (const auto &sig : signals) {
		SCOPED_TRACE(sig.name);
		clear_store_base();
		for (const char *d : dirs)
			for (const char *f :
			    {"signal", "stubborn", "hang", "ready"})
				fs::remove(ports + "/" + d + "/" + f);
		index_lines(old_lines);
		ASSERT_EQ(run("1").status, 0);
		std::string index = live("index"), plist = live("plist");

		put("b/two", "signal", sig.name);
		put("b/two", "signal.wait", "c/three d/four");
		put("c/three", "stubborn", "");
		put("d/four", "hang", "");
		index_lines(lines);
		run_result r = run("4");
		EXPECT_EQ(r.status, 128 + sig.number) << r.err;
		EXPECT_EQ(r.err, "");
		for (const char *d : dirs)
			EXPECT_TRUE(make_gone(d)) << d;
		// The live store is as it was; the new one lies beside it,
		// partly written, as after any interrupted update.
		EXPECT_EQ(live("index"), index);
		EXPECT_EQ(live("plist"), plist);
		EXPECT_TRUE(path_exists(live_store_dir() + ".new"));

		// The lock went with the process: the next update runs.
		for (const char *d : dirs)
			for (const char *f : {"signal", "stubborn", "hang"})
				fs::remove(ports + "/" + d + "/" + f);
		r = run("4");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_NE(live("index"), index);
	}
}

TEST_F(Interrupt, AnEndingSignalEndsAWaitForMakeAtOnce)
{
	// A make gets the update signalled and then takes its time, writing
	// "slept" if it is let be: the update ends it and ends by that signal
	// without waiting for it. <SIG> in arms stands for the signal.
	static const struct {
		const char *what;
		const char *arms;
	} waits[] = {
	    {"the INDEXFILE query",
		"*'-V INDEXFILE'*) echo $$ > '@WORLD@/make.pid'; kill -<SIG> "
		"$PPID; sleep 5; : > '@WORLD@/slept'; echo INDEX-14 ;;\n"},
	    // Its output closed, the update waits for the make to end; the
	    // signal comes from a child of the make meanwhile.
	    {"a show-plist that closed its output",
		"*'-V INDEXFILE'*) echo INDEX-14 ;;\n"
		"*show-plist*) echo $$ > '@WORLD@/make.pid'; echo bin/one; "
		"exec >&-; p=$PPID; (sleep 0.3; kill -<SIG> $p) & sleep 5; "
		": > '@WORLD@/slept' ;;\n"},
	};
	static const struct {
		const char *name;
		int number;
	} signals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};
	port("a/one", "bin/one\n");
	index_lines({index_line("one-1", "a/one")});
	for (const auto &w : waits) {
		for (const auto &sig : signals) {
			SCOPED_TRACE(std::string(w.what) + ", " + sig.name);
			clear_store_base();
			fs::remove(world / "slept");
			fs::remove(world / "make.pid");
			write_make(std::regex_replace(
			    w.arms, std::regex("<SIG>"), sig.name));
			run_result r = run("1");
			EXPECT_EQ(r.status, 128 + sig.number) << r.err;
			EXPECT_EQ(r.err, "");
			EXPECT_FALSE(path_exists(world / "slept"));
			std::string pid = read_file(world / "make.pid");
			ASSERT_FALSE(pid.empty());
			EXPECT_NE(kill(std::stoi(pid), 0), 0);
			EXPECT_FALSE(path_exists(live_store_dir()));
		}
	}
}

TEST_F(Interrupt, APackingListBeyondItsBoundFailsItsPort)
{
	static const struct {
		const char *name;
		const char *file;
		const char *content;
		std::string err;
	} cases[] = {
	    {"endless lines", "yes", "bin/again",
		"tolvane: packing list of b/big exceeds 1000000 lines\n"},
	    {"one endless line", "endless", "",
		"tolvane: packing list of b/big exceeds 67108864 bytes\n"},
	    {"endless lines, SIGTERM ignored", "yes", "bin/again",
		"tolvane: packing list of b/big exceeds 1000000 lines\n"},
	};
	port("a/first", "bin/first\n");
	port("c/after", "bin/after\n");
	index_lines({index_line("first-1", "a/first"),
	    index_line("big-1", "b/big"), index_line("after-1", "c/after")});
	for (const auto &c : cases) {
		fs::remove_all(ports + "/b/big");
		put("b/big", c.file, c.content);
		if (std::string(c.name).find("ignored") != std::string::npos)
			put("b/big", "stubborn-yes", "");
		for (const char *jobs : {"1", "4"}) {
			SCOPED_TRACE(
			    std::string(c.name) + ", TOLVANE_JOBS=" + jobs);
			clear_store_base();
			run_result r = run(jobs);
			EXPECT_EQ(r.status, 65);
			EXPECT_EQ(r.err, c.err);
			EXPECT_TRUE(make_gone("b/big"));
			// The port before it is written, none after it.
			EXPECT_EQ(read_file(live_store_dir() + ".new/plist"),
			    "1|bin/first\n");
			EXPECT_FALSE(path_exists(live_store_dir() + "/index"));
		}
	}
}

TEST_F(Interrupt, AnIgnoredSignalStaysIgnored)
{
	// Started under nohup, or with SIGINT ignored by a shell without job
	// control, the update goes on when it gets that signal.
	port("a/one", "bin/one\n");
	port("b/two", "bin/two\n");
	index_lines(
	    {index_line("one-1", "a/one"), index_line("two-1", "b/two")});
	for (const char *sig : {"HUP", "INT"}) {
		SCOPED_TRACE(sig);
		clear_store_base();
		put("a/one", "signal", sig);
		write_file(log, "");
		run_result r = run_program("/bin/sh",
		    {"sh", "-c",
			std::string("trap '' ") + sig + "; exec \"$0\" -u",
			TEST_TOLVANE},
		    {{"TOLVANE_JOBS", "2"}}, {bin});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(live("plist"), "1|bin/one\n2|bin/two\n");
	}
}

TEST_F(Interrupt, AnIndexThatChangesWhileItIsReadEndsWith65)
{
	// The first port's make writes over the INDEX file, whose later
	// lines the update has not read yet: other paths, or the same lines
	// cut short, which would leave the store without the rest.
	std::string text, other, shorter;
	for (int i = 0; i < 3000; i++) {
		std::string n = std::to_string(i);
		port("c/p" + n, "f" + n + "\n");
		text += index_line("p" + n + "-1", "c/p" + n) + "\n";
		other += index_line("p" + n + "-1", "d/p" + n) + "\n";
		if (i < 1000)
			shorter = text;
	}
	for (const std::string *rewrite : {&other, &shorter}) {
		SCOPED_TRACE(rewrite == &other ? "other paths" : "cut short");
		clear_store_base();
		index(text);
		put("c/p0", "rewrite", *rewrite);
		run_result r = run("1");
		EXPECT_EQ(r.status, 65);
		EXPECT_EQ(r.err,
		    "tolvane: " + ports
			+ "/INDEX-14: changed while the update read it\n");
		EXPECT_FALSE(path_exists(live_store_dir()));
	}
}
