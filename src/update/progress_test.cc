/*
 * Checks the text of the progress and summary lines against fixed counts, the cut at the buffer's
 * end, and the meter on a descriptor that is no terminal.
 */
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "support/compat.h"
#include "update/progress.h"

TEST(Progress, LinesOfTheCounts)
{
	// The reused ports are what is left of the done ones: 1200 - 530 = 670, and 43 - 12 - 3 = 28.
	// Tenths are cut, not rounded, so 1099 ms reads 1.0 s.
	struct {
		progress_counts counts;
		bool show_failed;
		const char *line, *summary;
	} cases[] = {
	    {{1200, 34422, 530, 16, 0, 42512}, false,
		"1200 of 34422 ports done, 530 ran make, 16 makes running, "
		"42.5 s",
		"34422 ports, 530 from make, 670 reused, 42.5 s"},
	    {{0, 0, 0, 0, 0, 0}, false,
		"0 of 0 ports done, 0 ran make, 0 makes running, 0.0 s",
		"0 ports, 0 from make, 0 reused, 0.0 s"},
	    // The failed ports are told only when the update went past them;
	    // they are done, but neither from make nor reused.
	    {{43, 43, 12, 0, 3, 1099}, true,
		"43 of 43 ports done, 12 ran make, 0 makes running, 1.0 s",
		"43 ports, 12 from make, 28 reused, 3 failed, 1.0 s"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		char buf[256];
		size_t n = progress_format(buf, sizeof(buf), &c.counts);
		std::string prog = std::string(getprogname()) + ": ";
		EXPECT_EQ(std::string(buf, n), prog + c.line);
		n = progress_format_summary(
		    buf, sizeof(buf), &c.counts, c.show_failed);
		EXPECT_EQ(std::string(buf, n), prog + c.summary);
	}
}

TEST(Progress, ALineIsCutToTheBuffer)
{
	progress_counts counts {1, 2, 0, 1, 0, 0};
	char buf[12];
	// Twelve bytes hold 11 characters and the NUL; the length returned is that of the cut text.
	EXPECT_EQ(progress_format(buf, sizeof(buf), &counts), 11u);
	EXPECT_EQ(std::string(buf),
	    (std::string(getprogname()) + ": 1 of 2").substr(0, 11));
}

TEST(Progress, TheMeterStaysOffWithoutATerminal)
{
	progress_meter meter;
	progress_meter_init(&meter, -1);
	EXPECT_FALSE(progress_meter_on(&meter));
	// To poll, -1 means a wait without limit.
	EXPECT_EQ(progress_meter_timeout(&meter, 0), -1);
}
