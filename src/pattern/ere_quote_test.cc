/*
 * Checks quoted fixed texts with both of their readers: regcomp and regexec, which must match just
 * the texts that hold the fixed text, and the literal prefilter, which must give the plain text
 * back. Each expression is a new block, freed by the test after its last use.
 */
#include <regex.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pattern/ere_quote.h"
#include "pattern/literal.h"

// Whether the expression, compiled as a search compiles it, matches text.
static bool
matches(const char *expression, const std::string &text, bool icase)
{
	regex_t re;
	int flags = REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0);
	EXPECT_EQ(regcomp(&re, expression, flags), 0) << expression;
	bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
	regfree(&re);
	return found;
}

TEST(EreQuote, EachFixedTextMatchesExactlyTheTextsHoldingIt)
{
	struct {
		std::string fixed;
		bool icase;
		std::vector<std::string> holding, not_holding;
	} cases[] = {
	    {"g++", false, {"bin/g++", "g++-12"}, {"bin/g", "gg", "G++"}},
	    {"G++", true, {"bin/g++"}, {"bin/gg"}},
	    {"a.b", false, {"a.b"}, {"axb"}},
	    {"[x]", false, {"a[x]"}, {"x", "[y]"}},
	    {"(^|/)$", false, {"x(^|/)$y"}, {"", "/"}},
	    {"a{2}", false, {"a{2}"}, {"aa"}},
	    {"\\d*?", false, {"\\d*?"}, {"d", ""}},
	    {"x]}y", false, {"x]}y"}, {"xy"}},
	    {"", false, {"", "anything"}, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.fixed);
		// The row with the empty text needs the "^" that ere_substring returns where ere_escape
		// would give "".
		char *expression = ere_substring(c.fixed);
		for (const auto &text : c.holding)
			EXPECT_TRUE(matches(expression, text, c.icase)) << text;
		for (const auto &text : c.not_holding)
			EXPECT_FALSE(matches(expression, text, c.icase))
			    << text;
		free(expression);
	}
}

TEST(EreQuote, TheFastScanReadsTheEscapedTextAsThePlainText)
{
	// Unescaped, the "]" and "}" of the last text would end the prefilter's run; escaped, their
	// tokens are two bytes long and stay in it.
	for (const char *fixed : {"g++", "lib/a.b(1)", "^$|[]{}()*?\\"}) {
		SCOPED_TRACE(fixed);
		char *expression = ere_escape(fixed);
		fixed_text text;
		fixed_text_extract(&text, expression, 0);
		// The extraction writes no closing NUL to bytes, so length bounds the copy.
		EXPECT_EQ(std::string(text.bytes, text.length), fixed);
		EXPECT_EQ(text.whole, 1);
		free(expression);
	}
}

TEST(EreQuote, EscapeLeavesTheEmptyTextEmpty)
{
	char *expression = ere_escape("");
	EXPECT_STREQ(expression, "");
	free(expression);
}
