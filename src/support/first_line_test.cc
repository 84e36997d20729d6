/*
 * Runs small scripts through first_line_within and checks the line, the result and what is left
 * running. Each case has its own scratch directory; the script that starts a background program
 * writes that program's pid to a file beside itself, by which the test follows it after the call.
 */
#include <sys/wait.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/first_line.h"
#include "testlib/testlib.h"

// Whether the process is gone, or left as a zombie for its new parent.
static bool
ended(pid_t pid)
{
	// Signal 0 delivers nothing and only asks whether the pid exists; a zombie's still does, hence
	// the look at its state below.
	if (kill(pid, 0) == -1)
		return true;
	std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
	// The program's name stands in parentheses and may hold a ')' itself, so the last one is
	// sought: "42 (sleep) Z 1" matches.
	size_t paren = stat.rfind(')');
	return paren != std::string::npos
	    && stat.compare(paren, 4, ") Z ") == 0;
}

TEST(FirstLineWithin, GivesTheFirstLineAndEndsTheProgram)
{
	struct {
		const char *what;
		std::string body;
		// The size passed for line: 8 leaves seven bytes and the NUL, so "0123456789" comes back
		// as "0123456".
		size_t size;
		bool came;
		std::string line;
	} cases[] = {
	    {"a version", "echo 'GNU Make 4.3'; echo 'Built for x86_64'", 256,
		true, "GNU Make 4.3"},
	    {"a line without its newline", "printf 'bmake'", 256, true,
		"bmake"},
	    {"a long line, cut", "echo 0123456789; sleep 30", 8, true,
		"0123456"},
	    {"a line, then it hangs", "echo 'GNU Make 4.3'; exec sleep 30", 256,
		true, "GNU Make 4.3"},
	    {"its input is empty", "read x; echo \"got $x.\"", 256, true,
		"got ."},
	    {"no output", "exit 0", 256, false, ""},
	    {"it hangs", "exec sleep 30", 256, false, ""},
	    {"it hangs within its line", "printf 'GNU'; exec sleep 30", 256,
		false, ""},
	    {"it hangs in a program it started",
		"sleep 30 & echo $! >\"$0.pid\"; wait", 256, false, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		scratch_dir dir;
		std::string prog = dir / "make";
		write_script(prog, c.body);
		char *argv[] = {const_cast<char *>(prog.c_str()), nullptr};
		char line[256] = "junk";
		EXPECT_EQ(
		    first_line_within(prog.c_str(), argv, 300, line, c.size),
		    c.came);
		EXPECT_EQ(line, c.line);
		// The program is reaped: this process has no child left.
		EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
		EXPECT_EQ(errno, ECHILD);
		// What it started went with it, its group killed.
		std::string pid = read_file(prog + ".pid");
		if (!pid.empty()) {
			pid_t started = static_cast<pid_t>(std::stol(pid));
			// The background program is not this process's child and cannot be waited for, so its
			// end is polled for about two seconds.
			for (int i = 0; i < 200 && !ended(started); i++)
				usleep(10 * 1000);
			EXPECT_TRUE(ended(started));
			kill(started, SIGKILL);
		}
	}
}

TEST(FirstLineWithin, AProgramThatCannotRunGivesNoLine)
{
	char prog[] = "/nonexistent/make";
	char *argv[] = {prog, nullptr};
	char line[16] = "junk";
	EXPECT_FALSE(first_line_within(prog, argv, 300, line, sizeof(line)));
	EXPECT_STREQ(line, "");
}
