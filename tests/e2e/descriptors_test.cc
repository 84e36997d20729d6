// Which descriptors the program and its makes hold: a caller that closed
// standard input, output or error (as cron may) must not get messages or
// make's standard error written into the store, and a make inherits only its
// three standard descriptors: a show-plist's standard output and error are
// pipes of their own, the INDEXFILE query's standard error the program's.
#include <sys/wait.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

// A ports tree whose make lists its own open descriptors: the INDEXFILE
// query into <world>/query.fds, show-plist as the packing list itself (ls
// becomes the make, so the lines are what make held). Both also write a line
// to their standard error.
static const char DESCRIPTOR_MAKE[] = R"sh(*'-V INDEXFILE'*)
	echo 'make: a warning' >&2
	ls -l /proc/self/fd > '@WORLD@/query.fds'
	echo INDEX-14 ;;
*show-plist*)
	echo 'make: a warning' >&2
	exec ls -l /proc/self/fd ;;
)sh";

class Descriptors : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(DESCRIPTOR_MAKE);
		port("a/one", "");
		index(index_line("one-1", "a/one") + "\n");
	}

	// The descriptors of an "ls -l /proc/self/fd" listing, each with
	// what it is open on; ls's own descriptor on the listed directory and
	// the shell's on the make script are left out.
	std::map<int, std::string> listed(const std::string &listing) const
	{
		std::map<int, std::string> fds;
		std::istringstream lines(listing);
		std::string line;
		while (std::getline(lines, line)) {
			size_t arrow = line.find(" -> ");
			if (arrow == std::string::npos)
				continue;
			size_t space = line.rfind(' ', arrow - 1);
			int fd = std::stoi(
			    line.substr(space + 1, arrow - space - 1));
			std::string target = line.substr(arrow + 4);
			if (target.starts_with("/proc/")
			    || target == bin + "/make")
				continue;
			fds[fd] = target;
		}
		return fds;
	}

	// Runs tolvane with args through bash, with the redirections given
	// and no descriptor of the test's own beyond 0, 1 and 2; env goes
	// into its environment.
	run_result run_with(const std::string &redirections,
	    const std::string &args, const env_list &env = {}) const
	{
		std::string line = "i=3; while [ $i -lt 256 ]; do eval \"exec "
				   "$i>&-\"; i=$((i + 1)); done; exec env";
		for (const auto &[k, v] : env)
			line += " " + k + "=" + v;
		return run_program("/bin/bash",
		    {"bash", "-c",
			line + " '" TEST_TOLVANE "' " + args + " "
			    + redirections},
		    {}, {bin});
	}
};

TEST_F(Descriptors, AMakeHoldsOnlyItsStandardDescriptors)
{
	const struct {
		const char *redirections;
		const char *in, *err; // what make's 0 and the query's 2 are
				      // open on; null: as the caller gave them
		env_list env;
	} cases[] = {
	    {"", nullptr, nullptr, {}},
	    {"", nullptr, nullptr, {{"TOLVANE_JOBS", "4"}}},
	    {"<&- >&- 2>&-", "/dev/null", "/dev/null", {}},
	    {"<&- >&- 2>&-", "/dev/null", "/dev/null", {{"TOLVANE_JOBS", "4"}}},
	    {"2>&-", nullptr, "/dev/null", {}},
	    {">&-", nullptr, nullptr, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.redirections) + " jobs "
		    + (c.env.empty() ? "1" : c.env[0].second));
		clear_store_base();
		for (const char *args : {"-u -vvv", "-u -vvv"}) {
			run_result r = run_with(c.redirections, args, c.env);
			ASSERT_EQ(r.status, 0) << r.err;
			if (std::string(c.redirections).empty()) {
				EXPECT_NE(r.err.find("Creating store"),
				    std::string::npos);
			}

			// Nothing but the port's packing list went into the
			// store: the listing of make's descriptors.
			std::string plist = live("plist");
			EXPECT_EQ(plist.find("warning"), std::string::npos);
			EXPECT_EQ(plist.find("==>"), std::string::npos);
			std::string files;
			std::istringstream lines(plist);
			std::string l;
			while (std::getline(lines, l))
				files += l.substr(l.find('|') + 1) + "\n";
			std::map<int, std::string> fds = listed(files);
			ASSERT_EQ(fds.size(), 3u) << files;
			EXPECT_TRUE(fds[1].starts_with("pipe:")) << fds[1];
			if (c.in != nullptr) {
				EXPECT_EQ(fds[0], c.in);
			}
			// Its standard error is taken apart from its list.
			EXPECT_TRUE(fds[2].starts_with("pipe:")) << fds[2];
			EXPECT_NE(fds[2], fds[1]);
			EXPECT_EQ(live("index"),
			    "1|" + index_line("one-1", "a/one") + "\n");

			// The query's standard output is the listing's file.
			std::map<int, std::string> query
			    = listed(read_file(world / "query.fds"));
			EXPECT_EQ(query.size(), 3u)
			    << read_file(world / "query.fds");
			EXPECT_EQ(query.count(0) + query.count(2), 2u);
			if (c.err != nullptr) {
				EXPECT_EQ(query[2], c.err);
			}
		}
	}
}

TEST_F(Descriptors, AClosedStandardOutputFailsASearchAndNotAnUpdate)
{
	ASSERT_EQ(update().status, 0);
	run_result r = run_with(">&-", "-n one");
	EXPECT_EQ(r.status, 74);
	EXPECT_EQ(r.err,
	    "tolvane: fprintf(): standard output: Bad file descriptor\n");
	r = run_with(">&-", "-V");
	EXPECT_EQ(r.status, 74);
	EXPECT_EQ(r.err,
	    "tolvane: fprintf(): standard output: Bad file descriptor\n");
	r = run_with(">&-", "-u");
	EXPECT_EQ(r.status, 0) << r.err;
}

// Runs tolvane with args, bin first on PATH, its standard output a pipe
// whose read end is already closed and SIGPIPE ignored or not; returns the
// exit status (128 + n for signal n) and standard error.
static run_result
run_into_closed_pipe(const std::vector<std::string> &args, bool ignore_pipe,
    const std::string &bin)
{
	scratch_dir io;
	std::string err_path = io / "stderr";
	std::string path = "PATH=" + bin + ":" + getenv("PATH");
	std::vector<char *> argv;
	argv.push_back(const_cast<char *>(PROG));
	for (const auto &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	int fds[2];
	if (pipe(fds) != 0)
		return {-1, "", "pipe failed"};
	close(fds[0]);
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int err = open(
		    err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(fds[1], 1);
		dup2(err, 2);
		signal(SIGPIPE, ignore_pipe ? SIG_IGN : SIG_DFL);
		putenv(const_cast<char *>(path.c_str()));
		execv(TEST_TOLVANE, argv.data());
		_exit(127);
	}
	close(fds[1]);
	int status = 0;
	waitpid(pid, &status, 0);
	return {
	    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
	    "", read_file(err_path)};
}

TEST_F(Descriptors, AFailedWriteOfResultsEnds74AndAClosedPipeStaysQuiet)
{
	port("a/one", "bin/one\nshare/one\n");
	ASSERT_EQ(update().status, 0);
	const std::vector<std::vector<std::string>> runs
	    = {{"-f", "."}, {"-n", "one"}, {"-L", "a/one"}, {"-V"},
		{"-f", ".", "-o", "rawfiles"}};
	for (const auto &args : runs) {
		SCOPED_TRACE(testing::PrintToString(args));
		std::string line = "";
		for (const auto &a : args)
			line += " '" + a + "'";
		run_result r = run_with("> /dev/full", line);
		EXPECT_EQ(r.status, 74);
		EXPECT_EQ(r.err,
		    "tolvane: fprintf(): standard output: No space left on "
		    "device\n");

		r = run_into_closed_pipe(args, true, bin);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		r = run_into_closed_pipe(args, false, bin);
		EXPECT_EQ(r.status, 128 + SIGPIPE);
		EXPECT_EQ(r.err, "");
	}
}
