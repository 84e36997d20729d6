/*
 * Runs fixed_text_extract over three tables of patterns: those that yield a run, those that yield
 * none, and those that decide the whole flag. The first two go through text_of, which checks fold
 * on the way; the third reads the struct itself, as it needs whole too. A failed case does not
 * stop the ones after it, and its trace names the pattern.
 */
#include <string>

#include <gtest/gtest.h>

#include "pattern/literal.h"

// The fixed text of pattern, "" when there is none.
static std::string
text_of(const char *pattern, int icase)
{
	fixed_text text;

	fixed_text_extract(&text, pattern, icase);
	// fold must follow icase even when no text is found, so the tables pass only 0 or 1.
	EXPECT_EQ(text.fold, icase);
	return std::string(text.bytes, text.length);
}

// A repeated character ends the run before it: "abc?d" leaves "ab" and "d", and the longer is
// taken. Of equal runs the first is, so "wx(ab)*yz" gives "wx".
TEST(FixedText, TakesTheLongestRunNoRepetitionAppliesTo)
{
	struct {
		const char *pattern;
		int icase;
		std::string text;
	} cases[] = {
	    {"libssl", 0, "libssl"},
	    {"\\.desktop$", 0, ".desktop"},
	    {"(^|/)ls$", 0, "ls"},
	    {"(^|/)libc\\.so\\.6$", 0, "libc.so.6"},
	    {"^bin/.*sh$", 0, "bin/"},
	    {"foo.*barbaz", 0, "barbaz"},
	    {"lib(ssl|crypto)\\.so", 0, "lib"},
	    {"ab*cd", 0, "cd"},
	    {"abc+", 0, "ab"},
	    {"abc?d", 0, "ab"},
	    {"xy{2}z", 0, "x"},
	    {"xyz{1,3}", 0, "xy"},
	    {"wx(ab)*yz", 0, "wx"},
	    {"[]a]bc", 0, "bc"},
	    {"[[:digit:]]+version", 0, "version"},
	    {"\\$HOME\\|x\\(y\\)", 0, "$HOME|x(y)"},
	    {"a\\\\b\\[c\\]\\*d", 0, "a\\b[c]*d"},
	    {"na]me}x", 0, "na"},
	    {"caf\xc3\xa9", 0, "caf\xc3\xa9"},
	    {"ReadMe", 1, "readme"},
	    {"Lib[0-9]SSLv", 1, "sslv"},
	    {"line\nbreak", 0, "break"},
	    {"tab\tx", 1, "tab"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		EXPECT_EQ(text_of(c.pattern, c.icase), c.text);
	}
}

// Claiming a text wrongly would lose matches: "libssl" for "libssl|libcrypto" would skip lines
// holding only "libcrypto".
TEST(FixedText, NoneWhenThePatternIsBeyondTheAnalysis)
{
	struct {
		const char *pattern;
		int icase;
	} cases[] = {
	    {"", 0},
	    {".*", 0},
	    {"[0-9]{4}$", 0},
	    {"^$", 0},
	    {"libssl|libcrypto", 0}, // alternation outside a group
	    {"(a)\\1", 0},	     // a back-reference
	    {"\\<word\\>", 0},	     // escapes of ordinary characters
	    {"\\w+", 0},
	    {"a{,3}", 0}, // an interval not every library reads
	    {"a{x}", 0},
	    {"ab)", 0},
	    {"(ab", 0},
	    {"[ab", 0},
	    {"[[=a=]]bc", 0},
	    {"[[.a.]]bc", 0},
	    {"*abc", 0},
	    {"^+abc", 0},
	    {"abc\\", 0},
	    {"caf\xc3\xa9", 1}, // a byte above 127 under REG_ICASE
	    {"a+", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		EXPECT_EQ(text_of(c.pattern, c.icase), "");
	}
}

TEST(FixedText, WholeOnlyWhenThePatternIsItsTextWrittenPlainly)
{
	// Exactly fills the buffer, leaving no room for a terminator. Dropping one "a" and adding
	// "\\." still makes 1024 bytes of text, while adding "b" makes 1025, which is cut and clears
	// whole.
	const std::string full(FIXED_TEXT_SIZE, 'a');
	const struct {
		std::string pattern;
		int icase;
		int whole;
		std::string text;
	} cases[] = {
	    {"python", 0, 1, "python"},
	    {"PyThon", 1, 1, "python"},
	    {"a\\.b", 0, 1, "a.b"},
	    {"\\$HOME\\|x\\(y\\)\\[\\]\\*\\+\\?\\{\\}\\^\\\\", 0, 1,
		"$HOME|x(y)[]*+?{}^\\"},
	    {"caf\xc3\xa9", 0, 1, "caf\xc3\xa9"},
	    {full, 0, 1, full},
	    {full.substr(1) + "\\.", 1, 1, full.substr(1) + "."},
	    {"py.hon", 0, 0, "hon"},
	    {"^py", 0, 0, "py"},
	    {"py$", 0, 0, "py"},
	    {"py*", 0, 0, "p"},
	    {"[p]y", 0, 0, "y"},
	    {"(py)", 0, 0, ""},
	    {"p|y", 0, 0, ""},
	    {"py{2}", 0, 0, "p"},
	    // Only the start of a longer text is kept.
	    {full + "b", 0, 0, full},
	    {"py\nthon", 0, 0, "thon"},
	    {"tab\tx", 1, 0, "tab"},
	    {"caf\xc3\xa9", 1, 0, ""},
	    {"", 0, 0, ""},
	};
	for (const auto &c : cases) {
		// The flag is named because one pattern stands in the table both with and without it.
		SCOPED_TRACE(
		    c.pattern.substr(0, 40) + (c.icase ? " icase" : ""));
		fixed_text text;
		fixed_text_extract(&text, c.pattern.c_str(), c.icase);
		EXPECT_EQ(text.whole, c.whole);
		EXPECT_EQ(std::string(text.bytes, text.length), c.text);
	}
}
