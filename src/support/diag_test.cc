/*
 * Checks the printing rule of verbose, then the wrappers on success and on failure. The failure
 * cases are death tests: the wrapper runs in a child process, and the parent compares its exit
 * status and standard error, so a wrapper that ends the process does not end the test run.
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/diag.h"
#include "testlib/messages.h"

TEST(Verbose, PrintsByLevelAndVerbosity)
{
	struct {
		int level, verbosity;
		bool printed;
	} cases[] = {
	    {0, 0, true},
	    {1, 0, false},
	    {1, 1, true},
	    {2, 1, false},
	    {2, 2, true},
	    {3, 2, false},
	    {3, 5, true},
	    {4, 9, false},
	    {-1, 9, false},
	};
	// The pairs sit on both sides of each threshold, and levels 4 and -1 stay silent even at
	// verbosity 9.
	for (const auto &c : cases) {
		SCOPED_TRACE(
		    testing::Message() << c.level << " " << c.verbosity);
		testing::internal::CaptureStderr();
		verbose(c.level, c.verbosity, "msg %d\n", 42);
		std::string got = testing::internal::GetCapturedStderr();
		EXPECT_EQ(got, c.printed ? "msg 42\n" : "");
	}
}

TEST(Wrappers, ReturnWhatTheyWrap)
{
	char *copy = strdup_or_die("abc");
	EXPECT_STREQ(copy, "abc");
	free(copy);
	char text[] = "a|b|c";
	// The result points into the caller's own text, not a copy: the first bar is at index 1,
	// though another follows at 3.
	EXPECT_EQ(strchr_or_die(text, '|'), text + 1);
	void *block = alloc_or_die(16);
	EXPECT_NE(block, nullptr);
	free(block);
}

TEST(WrappersDeath, EndTheProcessWithTheirStatusAndMessage)
{
	char text[] = "abc";
	EXPECT_EXIT(strchr_or_die(text, '|'), testing::ExitedWithCode(65),
	    errx_form("strchr(): cannot locate | in abc"));
	EXPECT_EXIT(fopen_or_die("/nonexistent/dir/file", "r"),
	    testing::ExitedWithCode(66),
	    errx_form(
		"fopen(): /nonexistent/dir/file: No such file or directory"));
	// Sizes are printed whole: a 16 TiB block is not shown as 0.
	EXPECT_EXIT(alloc_or_die(static_cast<size_t>(-1) / 2),
	    testing::ExitedWithCode(71), "malloc\\(\\): 9223372036854775807: ");
	EXPECT_EXIT(realloc_or_die(nullptr, size_t {1} << 44),
	    testing::ExitedWithCode(71), "realloc\\(\\): 17592186044416: ");
	// This size is above LARGE_PAGE, so it takes the posix_memalign path, whose message still says
	// malloc().
	EXPECT_EXIT(alloc_large_or_die(size_t {1} << 44),
	    testing::ExitedWithCode(71), "malloc\\(\\): 17592186044416: ");
}

// A stream whose close fails: writes to /dev/full only fail when flushed.
static FILE *
full_stream()
{
	FILE *f = fopen("/dev/full", "w");
	if (f != nullptr)
		fputs("data", f);
	return f;
}

TEST(WrappersDeath, FcloseNamesThePathOrNothing)
{
	if (access("/dev/full", W_OK) != 0)
		GTEST_SKIP() << "no /dev/full";
	// full_stream() is part of the tested statement, so the child opens the stream and its
	// unwritten data never reaches the parent.
	EXPECT_EXIT(fclose_or_die(full_stream(), "/some/path"),
	    testing::ExitedWithCode(74),
	    errx_form("fclose(): /some/path: No space left on device"));
	EXPECT_EXIT(fclose_or_die(full_stream(), nullptr),
	    testing::ExitedWithCode(74),
	    errx_form("fclose(): No space left on device"));
}
