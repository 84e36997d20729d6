#include <string>

#include <gtest/gtest.h>

#include "search/pattern_depth.h"

// n copies of text.
static std::string
times(size_t n, const std::string &text)
{
	std::string out;
	for (size_t i = 0; i < n; i++)
		out += text;
	return out;
}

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
	    {times(99, "(") + "a" + times(99, ")"), 100},
	    {times(100, "(") + "a" + times(100, ")"), 101},
	    {"a" + times(100, "*"), 101},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		EXPECT_EQ(pattern_depth(c.pattern.c_str()), c.depth);
	}
	// Far beyond the limit the count stops early, above the limit.
	EXPECT_GT(pattern_depth(times(15000, "(").c_str()), MAX_PATTERN_DEPTH);
}
