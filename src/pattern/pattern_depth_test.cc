#include <string>

#include <gtest/gtest.h>

#include "testlib/pieces.h"

#include "pattern/pattern_depth.h"

TEST(PatternDepth, CountsGroupsAndStackedRepetitions)
{
	const struct {
		std::string pattern;
		size_t depth;
	} cases[] = {
	    {"", 0},
	    {"abc", 1},
	    {"a*", 2},
	    {"a**", 3},
	    {"a{2}{3}", 3},
	    {"(a)", 2},
	    {"((a))b", 3},
	    {"(a|(b))*", 4},
	    {"(a)(b)(c)", 2},
	    {"a|b*|c", 2},
	    {"\\(\\(a", 1},		    // escaped: plain characters
	    {"[(][(]a", 1},		    // inside brackets too
	    {"[]()][^](][[:alpha:]](a", 2}, // an unclosed group
	    {"a)b)", 1},		    // a ")" without "(" is plain
	    {"a{x", 1},			    // no interval
	    {repeat(99, "(") + "a" + repeat(99, ")"), 100},
	    {repeat(100, "(") + "a" + repeat(100, ")"), 101},
	    {"a" + repeat(100, "*"), 101},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		EXPECT_EQ(pattern_depth(c.pattern.c_str()), c.depth);
	}
	// Far beyond the limit the count stops early, above the limit.
	EXPECT_GT(pattern_depth(repeat(15000, "(").c_str()), MAX_PATTERN_DEPTH);
}
