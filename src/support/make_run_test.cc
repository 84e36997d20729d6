#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/make_run.h"
#include "testlib/testlib.h"

static void
collect(char *line, void *context)
{
	static_cast<std::vector<std::string> *>(context)->push_back(line);
}

static std::vector<std::string>
run(const std::string &script_body, std::vector<std::string> args = {})
{
	scratch_dir dir;
	std::string prog = dir / "make";
	write_script(prog, script_body);
	std::vector<char *> argv;
	argv.push_back(const_cast<char *>("make"));
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	std::vector<std::string> got;
	run_make(prog.c_str(), argv.data(), collect, &got);
	return got;
}

TEST(RunMake, FeedsEveryOutputLineAndPassesArguments)
{
	EXPECT_EQ(
	    run("printf 'a\\nb\\n'"), (std::vector<std::string> {"a", "b"}));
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
	EXPECT_EXIT(run_make("/nonexistent/make", argv, collect, nullptr),
	    testing::ExitedWithCode(69),
	    "execvp\\(\\): /nonexistent/make: No such file or directory\n"
	    ".*: /nonexistent/make: exited with error 69\n$");
}
