#include <regex.h>

#include <string>

#include <gtest/gtest.h>

#include "testlib/pieces.h"

#include "pattern/pattern_size.h"
#include "support/heap.h"

// The pattern's tree, for the calls that take one.
struct parsed {
	ere_tree tree;
	explicit parsed(const char *pattern)
	{
		ere_parse(&tree, pattern, 0);
	}
	operator const ere_tree *() const
	{
		return &tree;
	}
};

TEST(PatternSize, CountsAbove255AreFoundAsFreeBSDReadsThem)
{
	const struct {
		const char *pattern;
		int over;
	} cases[] = {
	    {"a{255}", 0},
	    {"a{0,255}", 0},
	    {"a{255,}", 0},
	    {"(ab){1,255}x{7}", 0},
	    {"a{000255}", 0},
	    {"a{256}", 1},
	    {"a{0,256}", 1},
	    {"a{256,}", 1},
	    {"a{300,2}", 1},
	    {"(a|b){2}c{99999999999999999999}", 1},
	    {"[ab]{1,255}{256}", 1}, // stacked
	    {"a{,256}", 1},	     // glibc reads "{0,256}"
	    {"a{256", 1},	     // FreeBSD reads the count first
	    {"a{1,256", 1},
	    {"a{,256", 0},
	    // Nothing before the "{" to repeat: the library's own error.
	    {"{256}", 0},
	    {"(|{256})", 0},
	    {"a|{256}", 0},
	    {"^{256}", 0},
	    // No interval.
	    {"a\\{256}", 0},
	    {"[a{256}]", 0},
	    {"a{x256}", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		EXPECT_EQ(pattern_count_too_large(parsed(c.pattern)), c.over);
	}
}

#ifdef __GLIBC__
// What regcomp's compile of pattern holds once done, or 0 when it fails.
static size_t
compiled_bytes(const char *pattern)
{
	size_t before, after;
	regex_t re;

	EXPECT_TRUE(heap_allocated(&before));
	if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0)
		return 0;
	EXPECT_TRUE(heap_allocated(&after));
	regfree(&re);
	return after > before ? after - before : 0;
}

TEST(PatternSize, TheEstimateIsAboveWhatGlibcTakesAndNotFarAboveIt)
{
	// Each shape whose cost grows with the counts: flat and nested
	// intervals, stacked ones, nullable parts repeated, alternations,
	// empty groups inside repetitions; with anchors, whose conditions
	// glibc copies onto what follows them, the estimate is rougher. Runs of
	// anchors of several conditions ("(\\ba?){0,64}") are read far too low,
	// and left to the watch of the compile.
	const std::string names
	    = "(^|/)(" + repeat(400, "lib[a-z]+x|") + "ls)$";
	const struct {
		std::string pattern;
		size_t most; // times what glibc takes
	} cases[] = {
	    {"a{0,255}", 3},
	    {"[[:alpha:]]{1,255}", 3},
	    {"(a{0,64}){0,64}", 3},
	    {"(a{0,255}){0,16}", 3},
	    {"(a{0,16}){0,255}", 3},
	    {"(a{1,100}){1,100}", 3},
	    {"(a{255}){0,60}", 3},
	    {"[[:alpha:]]{1,100}{1,100}", 3},
	    {"(((a{0,5}){0,5}){0,5}){0,5}", 3},
	    {"((a*)*){255}", 3},
	    {"(a*b*){0,255}", 3},
	    {"(a?b?c?d?){0,100}", 3},
	    {"(a|){0,255}", 3},
	    {"(){0,255}", 3},
	    {"(ab|cd|ef){0,255}", 3},
	    {"(a{,100}){,60}", 3},
	    {names, 3},
	    {"((a{0,10}){0,10}){0,10}$", 6},
	    {"(a{0,100}$){0,40}", 6},
	    {"(^a{0,40}){0,40}", 6},
	    {"(\\<a?){0,100}", 6},
	    {"(^a{0,64}$){0,64}", 8},
	    {"(a{0,64}\\b){0,64}", 6},
	    {"(^|$){0,255}", 12},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern.substr(0, 40));
		size_t taken = compiled_bytes(c.pattern.c_str());
		size_t estimate
		    = pattern_compile_bytes(parsed(c.pattern.c_str()));
		ASSERT_GT(taken, 0u);
		EXPECT_GE(estimate, taken);
		EXPECT_LE(estimate, c.most * taken);
	}
}
#endif

TEST(PatternSize, PatternsOfEveryDayAreEstimatedSmall)
{
	const std::string long_name = "(^|/)" + repeat(100, "name\\.") + "$";
	const char *const patterns[] = {"libssl", "\\.desktop$", "(^|/)ls$",
	    "bin/[a-z]+-config$", "^py[0-9]+-", "[0-9]{4}$",
	    "python3\\.[0-9]+/site-packages/[^/]+/__init__\\.py$", "(.*)\\1$"};
	for (const char *pattern : patterns) {
		SCOPED_TRACE(pattern);
		EXPECT_LT(
		    pattern_compile_bytes(parsed(pattern)), size_t {1} << 20);
	}
}

TEST(PatternSize, PatternsBeyondAnyMemoryAreEstimatedSoAndNotWalked)
{
	const std::string deep = repeat(101, "(") + "a" + repeat(101, ")");
	const char *const patterns[] = {"(a{0,255}){0,255}",
	    "x?{255}{255}{255}{255}{255}{255}{255}{255}{255}",
	    "((((((a{0,255}){0,255}){0,255}){0,255}){0,255}){0,255})",
	    deep.c_str()};
	for (const char *pattern : patterns) {
		SCOPED_TRACE(std::string(pattern).substr(0, 40));
		EXPECT_GT(
		    pattern_compile_bytes(parsed(pattern)), PATTERN_MEMORY);
	}
	EXPECT_EQ(pattern_compile_bytes(parsed(deep.c_str())), SIZE_MAX);
}
