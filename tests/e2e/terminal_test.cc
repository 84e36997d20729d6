// The update seen on a terminal: a progress line rewritten in place while it
// runs, replaced by a summary line at its end, erased before make's own
// messages and drawn again after them, and nothing of either when standard
// error is not the terminal. tolvane runs on a pseudo-terminal.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

// -V INDEXFILE names INDEX-14; show-plist writes <port>/say on its standard
// error, sleeps for the seconds in <port>/sleep, prints <port>/plist, then
// exits with the status in <port>/fail when that file exists.
static const char SLOW_MAKE[] = R"sh(*'-V INDEXFILE'*)
	echo INDEX-14 ;;
*show-plist*)
	if [ -f "$2/say" ]; then cat "$2/say" >&2; fi
	if [ -f "$2/sleep" ]; then sleep $(cat "$2/sleep"); fi
	cat "$2/plist"
	if [ -f "$2/fail" ]; then exit $(cat "$2/fail"); fi ;;
)sh";

// Drops the blanks that clear the end of a line, and the backspaces after
// them.
static void
trim(std::string &text)
{
	text.erase(text.find_last_not_of(" \b") + 1);
}

// The terminal's lines as they are left on the screen: each one's text
// after its last carriage return (what was written over it before is gone),
// trimmed.
static std::vector<std::string>
screen_lines(const std::string &written)
{
	std::vector<std::string> lines;
	for (const auto &line : split_lines(written)) {
		std::string shown = line.substr(line.rfind('\r') + 1);
		trim(shown);
		lines.push_back(shown);
	}
	return lines;
}

// The progress lines written over one another: every text that a carriage
// return starts, up to the next one or a newline.
static std::vector<std::string>
rewritten(const std::string &written)
{
	std::vector<std::string> texts;
	for (size_t at = written.find('\r'); at != std::string::npos;
	     at = written.find('\r', at + 1)) {
		size_t end = written.find_first_of("\r\n", at + 1);
		std::string text = written.substr(at + 1, end - at - 1);
		trim(text);
		if (!text.empty())
			texts.push_back(text);
	}
	return texts;
}

static const std::regex SUMMARY_TIME(", [0-9]+\\.[0-9] s$");
static const std::regex PROGRESS("tolvane: [0-3] of 3 ports done, [0-3] ran "
				 "make, [01] makes running, [0-9]+\\.[0-9] s");

class Terminal : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(SLOW_MAKE);
		port("a/one", "bin/one\n");
		port("b/two", "bin/two\n");
		port("c/three", "bin/three\n");
		index_lines(
		    {index_line("one-1", "a/one"), index_line("two-2", "b/two"),
			index_line("three-3", "c/three")});
	}
	run_result on_terminal(const std::vector<std::string> &args,
	    unsigned short columns = 200, bool stderr_to_file = false,
	    const std::string &jobs = "1") const
	{
		std::vector<std::string> argv {PROG};
		argv.insert(argv.end(), args.begin(), args.end());
		return run_on_terminal(TEST_TOLVANE, argv,
		    {{"TOLVANE_JOBS", jobs}}, {bin}, columns, stderr_to_file);
	}
	// The summary line with its seconds cut off.
	static std::string summary_of(const std::string &line)
	{
		return std::regex_replace(line, SUMMARY_TIME, "");
	}
};

TEST_F(Terminal, ProgressLineIsRewrittenThenReplacedBySummary)
{
	put("b/two", "sleep", "1");
	run_result r = on_terminal({"-u"});
	ASSERT_EQ(r.status, 0) << r.out;
	// What stays on the screen is the summary line alone.
	std::vector<std::string> screen = screen_lines(r.out);
	ASSERT_EQ(screen.size(), 1u) << r.out;
	EXPECT_TRUE(std::regex_search(screen[0], SUMMARY_TIME)) << screen[0];
	EXPECT_EQ(
	    summary_of(screen[0]), "tolvane: 3 ports, 3 from make, 0 reused");
	// While make slept the line was written a few times a second.
	std::vector<std::string> texts = rewritten(r.out);
	ASSERT_GE(texts.size(), 3u) << r.out;
	for (size_t i = 0; i + 1 < texts.size(); i++)
		EXPECT_TRUE(std::regex_match(texts[i], PROGRESS)) << texts[i];
	EXPECT_EQ(texts.back(), screen[0]);
	EXPECT_NE(r.out.find("tolvane: 1 of 3 ports done, 1 ran make, "
			     "1 makes running"),
	    std::string::npos)
	    << r.out;
	EXPECT_EQ(r.out.find("failed"), std::string::npos);

	// A refresh reuses every list.
	r = on_terminal({"-u"});
	ASSERT_EQ(r.status, 0) << r.out;
	screen = screen_lines(r.out);
	ASSERT_EQ(screen.size(), 1u) << r.out;
	EXPECT_EQ(
	    summary_of(screen[0]), "tolvane: 3 ports, 0 from make, 3 reused");
}

TEST_F(Terminal, MessagesStartOnLinesOfTheirOwn)
{
	put("b/two", "sleep", "1");
	run_result r = on_terminal({"-u", "-vv"});
	ASSERT_EQ(r.status, 0) << r.out;
	std::vector<std::string> screen = screen_lines(r.out);
	ASSERT_EQ(screen.size(), 6u) << r.out;
	EXPECT_EQ(screen[0], "Creating store");
	EXPECT_EQ(screen[1],
	    "Previous store does not exist, creating from "
	    "scratch");
	EXPECT_EQ(screen[2], "==> a/one");
	EXPECT_EQ(screen[3], "==> b/two");
	EXPECT_EQ(screen[4], "==> c/three");
	EXPECT_EQ(
	    summary_of(screen[5]), "tolvane: 3 ports, 3 from make, 0 reused");

	// A failing port's message too; there is no summary then.
	put("c/three", "fail", "2");
	clear_store_base();
	r = on_terminal({"-u"});
	EXPECT_EQ(r.status, 2);
	screen = screen_lines(r.out);
	ASSERT_FALSE(screen.empty()) << r.out;
	EXPECT_EQ(screen.back(), "tolvane: make: exited with error 2");
	EXPECT_EQ(r.out.find("reused"), std::string::npos) << r.out;
}

TEST_F(Terminal, MakesMessagesStayWholeInIndexOrderWithTheLineDrawnAfter)
{
	// a/one's make writes its message and then takes a second, during
	// which the line is drawn again; b/two's leaves its line unended, and
	// the terminal gets a newline after it; c/three's fails.
	put("a/one", "say", "one: a warning\n");
	put("a/one", "sleep", "1");
	put("b/two", "say", "two: not ended");
	put("c/three", "say", "three: cannot go on\n");
	put("c/three", "fail", "2");
	std::vector<std::string> serial;
	for (const char *jobs : {"1", "8"}) {
		SCOPED_TRACE(std::string("TOLVANE_JOBS=") + jobs);
		clear_store_base();
		run_result r
		    = on_terminal({"-u", "-K", "-vv"}, 200, false, jobs);
		EXPECT_EQ(r.status, 2) << r.out;
		std::vector<std::string> screen = screen_lines(r.out);
		ASSERT_EQ(screen.size(), 11u) << r.out;
		// The screen is the same for every job count, but for the
		// summary's seconds.
		screen[8] = summary_of(screen[8]);
		if (serial.empty())
			serial = screen;
		else
			EXPECT_EQ(screen, serial);
		EXPECT_EQ(screen[2], "==> a/one");
		EXPECT_EQ(screen[3], "one: a warning");
		EXPECT_EQ(screen[4], "==> b/two");
		EXPECT_EQ(screen[5], "two: not ended");
		EXPECT_EQ(screen[6], "==> c/three");
		EXPECT_EQ(screen[7], "three: cannot go on");
		EXPECT_EQ(screen[8],
		    "tolvane: 3 ports, 2 from make, 0 reused, 1 failed");
		EXPECT_EQ(
		    screen[9], "tolvane: c/three: make show-plist failed");
		// The line was erased before a/one's message and drawn again
		// after it, while its make slept.
		size_t said = r.out.find("one: a warning\n");
		ASSERT_NE(said, std::string::npos);
		EXPECT_TRUE(r.out.compare(said - 1, 1, "\r") == 0
		    || r.out.compare(said - 1, 1, "\n") == 0)
		    << r.out;
		size_t next = r.out.find("==> b/two", said);
		std::vector<std::string> between
		    = rewritten(r.out.substr(said, next - said));
		ASSERT_FALSE(between.empty()) << r.out;
		EXPECT_TRUE(std::regex_match(between[0],
		    std::regex(
			"tolvane: [0-3] of 3 ports done, [0-3] ran make, "
			"[0-3] makes running, [0-9]+\\.[0-9] s")))
		    << r.out;
	}
}

TEST_F(Terminal, WithKeepGoingTheSummaryCountsTheFailedPorts)
{
	// A first update: the failed port is left out.
	put("b/two", "fail", "3");
	run_result r = on_terminal({"-u", "-K"});
	EXPECT_EQ(r.status, 3) << r.out;
	std::vector<std::string> screen = screen_lines(r.out);
	ASSERT_EQ(screen.size(), 3u) << r.out;
	EXPECT_EQ(summary_of(screen[0]),
	    "tolvane: 3 ports, 2 from make, 0 reused, 1 failed");
	EXPECT_EQ(screen[1], "tolvane: b/two: make show-plist failed");
	EXPECT_EQ(screen[2], "tolvane: make: exited with error 3");

	// A refresh where the failing port has a stored record, which it
	// keeps: it is counted as failed, not as reused.
	std::filesystem::remove(ports + "/b/two/fail");
	ASSERT_EQ(on_terminal({"-u"}).status, 0);
	put("b/two", "fail", "3");
	index_lines({index_line("one-1", "a/one"), index_line("two-3", "b/two"),
	    index_line("three-3", "c/three")});
	r = on_terminal({"-u", "-K"});
	EXPECT_EQ(r.status, 3) << r.out;
	screen = screen_lines(r.out);
	ASSERT_EQ(screen.size(), 3u) << r.out;
	EXPECT_EQ(summary_of(screen[0]),
	    "tolvane: 3 ports, 0 from make, 2 reused, 1 failed");
}

TEST_F(Terminal, TheLineIsCutShortOfANarrowTerminalsWidth)
{
	put("a/one", "sleep", "1");
	run_result r = on_terminal({"-u"}, 40);
	ASSERT_EQ(r.status, 0) << r.out;
	std::vector<std::string> texts = rewritten(r.out);
	ASSERT_GE(texts.size(), 2u) << r.out;
	for (size_t i = 0; i + 1 < texts.size(); i++) {
		EXPECT_EQ(texts[i].size(), 39u) << texts[i];
		EXPECT_EQ(texts[i],
		    std::string("tolvane: 0 of 3 ports done, 0 "
				"ran make, 1 makes running")
			.substr(0, 39));
	}
	// The summary is whole, wrapped by the terminal if need be.
	EXPECT_EQ(summary_of(texts.back()),
	    "tolvane: 3 ports, 3 from make, 0 reused");
}

TEST_F(Terminal, NothingWhenStandardErrorIsNoTerminal)
{
	put("b/two", "sleep", "1");
	// Standard output on the terminal, standard error into a file.
	run_result r = on_terminal({"-u"}, 200, true);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");

	// Through pipes, as from cron, the messages are today's alone.
	clear_store_base();
	r = update({"-u", "-v"}, {{"TOLVANE_JOBS", "1"}});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.err,
	    "Creating store\n"
	    "Previous store does not exist, creating from scratch\n");
}
