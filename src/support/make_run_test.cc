/*
 * Runs short shell scripts as children through both ways of reading a child, run_make and the
 * make_start, make_read, make_reap sequence, and compares the lines delivered and the way a
 * failure ends the process. Scripts stand in for the program, so output, exit status and signals
 * are chosen per case. Paths that end the process run inside EXPECT_EXIT, in a process of their
 * own, so what they learn comes back only as exit status, stderr text or a file. The later tests
 * look at process ids to prove that children are ended and reaped.
 */
#include <sys/wait.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/make_run.h"
#include "testlib/testlib.h"

static void
collect(char *line, void *context)
{
	// push_back builds a std::string, so the text is copied before the reader reuses or frees the
	// buffer that line points into.
	static_cast<std::vector<std::string> *>(context)->push_back(line);
}

static std::vector<std::string>
run(const std::string &script_body, std::vector<std::string> args = {})
{
	scratch_dir dir;
	std::string prog = dir / "make";
	write_script(prog, script_body);
	std::vector<char *> argv;
	// argv[0] is just "make" while the program run is the script's full path; run_make names the
	// path in its messages, so the patterns below match only their tails.
	argv.push_back(const_cast<char *>("make"));
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	std::vector<std::string> got;
	// Returns only if the script exited with 0; any failure ends the calling process, which is why
	// failing scripts are run under EXPECT_EXIT.
	run_make(prog.c_str(), argv.data(), collect, &got);
	return got;
}

TEST(RunMake, FeedsEveryOutputLineAndPassesArguments)
{
	EXPECT_EQ(
	    run("printf 'a\\nb\\n'"), (std::vector<std::string> {"a", "b"}));
	// "for a" without a list walks the script's arguments; the brackets show that "x y" stays one
	// argument and that the empty one still arrives, as "[]".
	EXPECT_EQ(run("for a; do echo \"[$a]\"; done", {"-C", "x y", ""}),
	    (std::vector<std::string> {"[-C]", "[x y]", "[]"}));
	EXPECT_TRUE(run("exit 0").empty());
}

TEST(RunMake, ReadsAllOutputBeforeWaiting)
{
	// More than a pipe holds: a runner that waited first would hang.
	auto got
	    = run("i=0; while [ $i -lt 20000 ]; do "
		  "echo xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; i=$((i+1)); done");
	EXPECT_EQ(got.size(), 20000u);
}

TEST(RunMakeDeath, ChildFailuresEndTheProgram)
{
	EXPECT_EXIT(run("echo one; echo two; exit 2"),
	    testing::ExitedWithCode(2), ": exited with error 2\n$");
	EXPECT_EXIT(run("kill -9 $$"), testing::ExitedWithCode(71),
	    ": exited on signal 9\n$");
	EXPECT_EXIT(run("exit 255"), testing::ExitedWithCode(255),
	    "exited with error 255\n$");
}

TEST(RunMakeDeath, MissingProgramEndsWith69)
{
	char *argv[] = {const_cast<char *>("make"), nullptr};
	// The null context is never used: make_start records the failure, make_read reports the end at
	// once, and collect is not called.
	EXPECT_EXIT(run_make("/nonexistent/make", argv, collect, nullptr),
	    testing::ExitedWithCode(69),
	    "execvp\\(\\): /nonexistent/make: No such file or directory\n"
	    ".*: /nonexistent/make: exited with error 69\n$");
}

// Records the first line (the child's pid) and ends the program, as a
// handler that finds the output unusable does.
static void
end_on_first_line(char *line, void *context)
{
	write_file(*static_cast<std::string *>(context), line);
	// exit runs make_end_children through atexit while the child is still on the live list, since
	// make_read has not returned.
	exit(3);
}

TEST(RunMakeDeath, AHandlerThatEndsTheProgramLeavesNoMakeBehind)
{
	scratch_dir dir;
	std::string prog = dir / "make", pid_file = dir / "pid";
	write_script(prog, "echo $$; while :; do sleep 0.05; done\n");
	char *argv[] = {const_cast<char *>("make"), nullptr};
	EXPECT_EXIT(run_make(prog.c_str(), argv, end_on_first_line, &pid_file),
	    testing::ExitedWithCode(3), "");
	pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
	// Signal 0 only tests whether the process exists. A zombie would still count, so ESRCH shows
	// the child was reaped and not merely killed.
	EXPECT_NE(kill(pid, 0), 0) << pid;
	EXPECT_EQ(errno, ESRCH);
}

// Runs the script as make_start's child, reading its output to the end,
// and returns its lines; the child is reaped.
static std::vector<std::string>
run_started(const std::string &script_body, make_child *child)
{
	scratch_dir dir;
	std::string prog = dir / "make";
	write_script(prog, script_body);
	char *argv[] = {const_cast<char *>("make"), nullptr};
	std::vector<std::string> got;
	EXPECT_EQ(make_start(child, prog.c_str(), argv), 0);
	while (!make_read(child, collect, &got)) { }
	// Reaping also takes child off the live list, which links the caller's own object; it must
	// happen before that object goes out of scope. The status stays readable afterwards.
	make_reap(child);
	return got;
}

// n copies of c.
static std::string
repeat(size_t n, char c)
{
	return std::string(n, c);
}

// Lines numbered line<from> up to line<to - 1>.
static std::vector<std::string>
numbered(int from, int to)
{
	std::vector<std::string> lines;
	for (int i = from; i < to; i++)
		lines.push_back("line" + std::to_string(i));
	return lines;
}

TEST(MakeStart, DeliversEveryLineAsRunMakeDoes)
{
	// The 300000-byte line is far beyond the 16 KiB block that make_read starts with, so the block
	// has to grow; the last 70000 bytes have no newline and are delivered only at the end of the
	// output.
	std::vector<std::string> long_lines = {repeat(300000, 'x'), "after"};
	for (const std::string &line : numbered(0, 5000))
		long_lines.push_back(line);
	long_lines.push_back(repeat(70000, 'y'));
	const struct {
		const char *script;
		std::vector<std::string> lines;
	} cases[] = {
	    {"printf 'a\\nb\\n'", {"a", "b"}},
	    {"printf 'a\\n\\nunterminated'", {"a", "", "unterminated"}},
	    // A line ends for its reader at a NUL byte.
	    {"printf 'a\\000cut\\nb\\n\\000\\n'", {"a", "b", ""}},
	    {"printf '\\n\\n'", {"", ""}},
	    {"exit 0", {}},
	    // Lines longer than one read of the pipe, and many short ones.
	    {"head -c 300000 /dev/zero | tr '\\0' x; echo; echo after;"
	     " i=0; while [ $i -lt 5000 ]; do echo line$i; i=$((i+1)); done;"
	     " head -c 70000 /dev/zero | tr '\\0' y",
		long_lines},
	    // Output that comes in pieces.
	    {"printf 'par'; sleep 0.1; printf 'tial\\nne'; sleep 0.1;"
	     " printf 'xt\\n'",
		{"partial", "next"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.script);
		make_child child;
		std::vector<std::string> got = run_started(c.script, &child);
		EXPECT_FALSE(make_failed(&child));
		EXPECT_EQ(got, c.lines);
		EXPECT_EQ(run(c.script), c.lines);
	}
}

TEST(MakeStartDeath, FailuresEndTheProgramAsRunMakeDoes)
{
	static const struct {
		const char *script;
		int status;
		const char *message;
	} cases[] = {
	    {"echo one; exit 2", 2, ": make: exited with error 2\n$"},
	    {"kill -9 $$", 71, ": make: exited on signal 9\n$"},
	    {"exit 255", 255, ": make: exited with error 255\n$"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.script);
		make_child child;
		run_started(c.script, &child);
		EXPECT_TRUE(make_failed(&child));
		// make_fail needs only the stored status, so it works in the death test's process although
		// the child was reaped in this one.
		EXPECT_EXIT(make_fail(&child, "make"),
		    testing::ExitedWithCode(c.status), c.message);
	}
}

TEST(MakeStartDeath, AProgramThatCannotBeRunEndsWith69)
{
	char *argv[] = {const_cast<char *>("make"), nullptr};
	make_child child;
	// The result is 0, not -1: -1 is kept for a shortage of descriptors, processes or memory,
	// while a missing program is recorded in exec_error.
	ASSERT_EQ(make_start(&child, "/nonexistent/make", argv), 0);
	EXPECT_EQ(child.fd, -1);
	std::vector<std::string> got;
	EXPECT_EQ(make_read(&child, collect, &got), 1);
	make_reap(&child);
	// No child ran, so status is still 0 and would pass for success; exec_error alone makes this a
	// failure.
	EXPECT_TRUE(make_failed(&child));
	EXPECT_EXIT(make_fail(&child, "/nonexistent/make"),
	    testing::ExitedWithCode(69),
	    "execvp\\(\\): /nonexistent/make: No such file or directory\n"
	    ".*: /nonexistent/make: exited with error 69\n$");
}

TEST(MakeStart, ChildrenStillRunningAreEndedAndReaped)
{
	// One child ends on SIGTERM, one ignores it and takes SIGKILL; one was
	// stopped before. None is left, not even as a zombie.
	scratch_dir dir;
	std::string prog = dir / "make";
	write_script(prog,
	    "if [ \"$1\" = stubborn ]; then trap '' TERM; fi\n"
	    "while :; do sleep 0.05; done\n");
	char make[] = "make", plain[] = "plain", stubborn[] = "stubborn";
	char *plain_argv[] = {make, plain, nullptr};
	char *stubborn_argv[] = {make, stubborn, nullptr};
	make_child children[3];
	ASSERT_EQ(make_start(&children[0], prog.c_str(), plain_argv), 0);
	ASSERT_EQ(make_start(&children[1], prog.c_str(), stubborn_argv), 0);
	ASSERT_EQ(make_start(&children[2], prog.c_str(), plain_argv), 0);
	pid_t pids[3];
	// The ids are saved now because reaping sets each child's pid to 0.
	for (int i = 0; i < 3; i++)
		pids[i] = children[i].pid;
	// Gives the stubborn script time to set its trap; a SIGTERM arriving earlier would end it and
	// SIGKILL would go untested.
	usleep(200 * 1000);
	// Sends SIGTERM and closes the output but leaves the child on the live list, so the next call
	// still has to reap it.
	make_stop(&children[2]);
	make_end_children();
	for (pid_t pid : pids) {
		// ECHILD means there is nothing left to wait for under this id; a running child would give
		// 0 and a zombie its own id.
		EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << pid;
		EXPECT_EQ(errno, ECHILD);
		EXPECT_NE(kill(pid, 0), 0);
	}
}

TEST(MakeStart, TryReapWaitsForNothing)
{
	// The child closes its output and runs on until the file go appears;
	// then it exits with 3, which the reap keeps.
	scratch_dir dir;
	std::string prog = dir / "make", go = dir / "go";
	// "exec >&-" closes the script's standard output, the last write end of the pipe, so make_read
	// sees the end while the process lives on.
	write_script(prog,
	    "exec >&-\nwhile [ ! -f '" + go
		+ "' ]; do sleep 0.02; done\n"
		  "exit 3\n");
	char make[] = "make";
	char *argv[] = {make, nullptr};
	make_child child;
	ASSERT_EQ(make_start(&child, prog.c_str(), argv), 0);
	std::vector<std::string> got;
	while (!make_read(&child, collect, &got)) { }
	EXPECT_TRUE(got.empty());
	EXPECT_EQ(make_try_reap(&child), 0);
	EXPECT_NE(child.pid, 0);
	write_file(go, "");
	int tries = 0;
	// At most 500 sleeps of 10 ms, about five seconds, so a child that never ends fails the checks
	// below instead of hanging the test.
	while (!make_try_reap(&child) && tries++ < 500)
		usleep(10 * 1000);
	EXPECT_EQ(child.pid, 0);
	EXPECT_EQ(child.fd, -1);
	EXPECT_TRUE(make_failed(&child));
	EXPECT_TRUE(WIFEXITED(child.status));
	EXPECT_EQ(WEXITSTATUS(child.status), 3);
	// A child that could not be executed is reaped at once.
	make_child missing;
	ASSERT_EQ(make_start(&missing, "/nonexistent/make", argv), 0);
	EXPECT_EQ(make_try_reap(&missing), 1);
	EXPECT_TRUE(make_failed(&missing));
}
