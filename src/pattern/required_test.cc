#include <string>

#include <gtest/gtest.h>

#include "pattern/required.h"

// The query of pattern as a search plans it, parsed under REG_ICASE when
// icase.
static required_query
plan(const char *pattern, bool icase)
{
	ere_tree tree;

	ere_parse(&tree, pattern, icase);
	return required_plan_tree(&tree);
}

TEST(RequiredPlan, NamesTheTextsEveryMatchHolds)
{
	struct {
		const char *pattern;
		bool icase;
		const char *query;
	} cases[] = {
	    // Plain texts, anchors and the -b and -W forms.
	    {"libssl", false, "\"libssl\""},
	    {"\\.desktop$", false, "\".desktop\"$"},
	    {"^bin/", false, "^\"bin/\""},
	    {"(^|/)ls$", false, "or(^\"ls\"$,\"/ls\"$)"},
	    {"^(/usr/local/bin/|usr/local/bin/|local/bin/|bin/)?sudo$", false,
		"or(^\"/usr/local/bin/sudo\"$,^\"usr/local/bin/sudo\"$,"
		"^\"local/bin/sudo\"$,^\"bin/sudo\"$,^\"sudo\"$)"},
	    // The lookup of a command not found.
	    {"^((/usr(/local)?)?/)?s?bin/vim$", false,
		"or(^\"/usr/local/sbin/vim\"$,^\"/usr/local/bin/vim\"$,"
		"^\"/usr/sbin/vim\"$,^\"/usr/bin/vim\"$,^\"/sbin/vim\"$,"
		"^\"/bin/vim\"$,^\"sbin/vim\"$,^\"bin/vim\"$)"},
	    // Alternations: a set while it is small, an OR of queries after.
	    {"lib(ssl|crypto)\\.so", false,
		"or(\"libssl.so\",\"libcrypto.so\")"},
	    {"(ab.*cd|ef)gh", false,
		"and(or(and(\"ab\",\"cd\"),\"ef\"),\"gh\")"},
	    {"abc|x", false, "or(\"abc\",\"x\")"},
	    {"abc|", false, "all"},
	    {"(abc|.*)def", false, "\"def\""},
	    // Classes of few bytes expand; others require nothing.
	    {"lib[ab]z", false, "or(\"libaz\",\"libbz\")"},
	    {"x[0-9]y", false,
		"or(\"x0y\",\"x1y\",\"x2y\",\"x3y\",\"x4y\",\"x5y\",\"x6y\","
		"\"x7y\",\"x8y\",\"x9y\")"},
	    {"foo[a-z]bar", false, "and(\"foo\",\"bar\")"},
	    {"foo[^a]bar", false, "and(\"foo\",\"bar\")"},
	    {"foo[[:digit:]]bar", false, "and(\"foo\",\"bar\")"},
	    {"foo.bar", false, "and(\"foo\",\"bar\")"},
	    // Repetitions: from 0 the part drops, from 1 it stays.
	    {"ab*cd", false, "and(\"a\",\"cd\")"},
	    {"abc+de", false, "and(\"ab\",\"c\",\"de\")"},
	    {"colou?r", false, "or(\"colour\",\"color\")"},
	    {"x(yz){2}w", false, "\"xyzyzw\""},
	    {"x(yz){0,3}w", false, "and(\"x\",\"w\")"},
	    {"(abc)+", false, "\"abc\""},
	    {"[a-z]+", false, "all"},
	    // -I: literals in lower case; a byte above 127 is not folded.
	    {"ReadMe", true, "\"readme\""},
	    {"ReadMe", false, "\"ReadMe\""},
	    {"[Rr]eadme", true, "\"readme\""},
	    {"caf\xc3\xa9", true, "\"caf\""},
	    // Escapes the C libraries read their own way, and what the plan
	    // does not read, require nothing more.
	    {"foo\\<bar", false, "and(\"foo\",\"bar\")"},
	    // A "{" that opens no interval here, which glibc reads as one
	    // ("b{,2}" takes "acd"), and a range beyond ASCII, which each C
	    // library reads its own way.
	    {"ab{,2}cd", false, "all"},
	    {"/[\x80-\x82]", false, "\"/\""},
	    {"\\.", false, "\".\""},
	    {"*abc", false, "all"},
	    {"(abc", false, "all"},
	    {"abc)", false, "all"},
	    {"", false, "all"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(required_describe(plan(c.pattern, c.icase)), c.query)
		    << c.pattern << (c.icase ? " (icase)" : "");
}

TEST(RequiredPlan, WalksTheTreeTheSearchParsed)
{
	ere_tree tree;

	ere_parse(&tree, "lib(SSL|crypto)\\.so", 1);
	EXPECT_EQ(required_describe(required_plan_tree(&tree)),
	    "or(\"libssl.so\",\"libcrypto.so\")");
}
