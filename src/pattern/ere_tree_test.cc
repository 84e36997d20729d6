#include <string>

#include <gtest/gtest.h>

#include "testlib/pieces.h"

#include "pattern/ere_tree.h"

// The node n of tree written out: "|" between alternatives, a cat's pieces
// side by side, a group in "()" (without its ")" when left open), a repeat
// as "{m,n}" (n "*" when unbounded) after its child ("_" for none), bytes
// as "<" and the members ">" ("<a>", "<aA>", "<.>" for every byte), "^",
// "$", and an atom the tree does not read as "!" and its text.
static std::string
shape(const ere_tree &tree, int n)
{
	const ere_node &node = tree.nodes[n];
	const ere_token &t = node.token;
	std::string out;

	switch (node.op) {
	case ere_op::alt:
		for (size_t i = 0; i < node.kids.size(); i++)
			out += (i ? "|" : "") + shape(tree, node.kids[i]);
		return out;
	case ere_op::cat:
		for (int kid : node.kids)
			out += shape(tree, kid);
		return out;
	case ere_op::group:
		return "(" + shape(tree, node.kids[0]) + (t.closed ? ")" : "");
	case ere_op::repeat:
		return (node.kids.empty() ? "_" : shape(tree, node.kids[0]))
		    + "{" + std::to_string(t.min) + ","
		    + (t.max == ERE_UNBOUNDED ? "*" : std::to_string(t.max))
		    + "}";
	case ere_op::bytes: {
		int members = 0;
		for (unsigned b = 0; b < 256; b++) {
			if (ere_set_has(node.set, b)) {
				members++;
				out.push_back(static_cast<char>(b));
			}
		}
		return "<" + (members == 256 ? "." : out) + ">";
	}
	case ere_op::bol:
		return "^";
	case ere_op::eol:
		return "$";
	case ere_op::other:
		return "!"
		    + std::string(tree.source + t.start, t.end - t.start);
	}
	return out;
}

TEST(EreTree, ParsesEveryPatternIntoOneShape)
{
	const struct {
		const char *pattern;
		int icase;
		const char *shape;
	} cases[] = {
	    {"", 0, ""},
	    {"ab", 0, "<a><b>"},
	    {"a|bc|", 0, "<a>|<b><c>|"},
	    {"(a|b)*c", 0, "(<a>|<b>){0,*}<c>"},
	    {"^a.$", 0, "^<a><.>$"},
	    {"\\.\\(", 0, "<.><(>"},
	    {"a{2,3}b+c?", 0, "<a>{2,3}<b>{1,*}<c>{0,1}"},
	    {"a**", 0, "<a>{0,*}{0,*}"},
	    {"Ab", 1, "<Aa><Bb>"},
	    {"[a-c]", 1, "<ABCabc>"},
	    {"[[:digit:]x]", 0, "<0123456789x>"},
	    {"()", 0, "()"},
	    {"((a)", 0, "((<a>)"},
	    // What the tree does not read: an atom of its own.
	    {"a)b", 0, "<a>!)<b>"},
	    {"a{x}", 0, "<a>!{<x><}>"},
	    {"\\1\\w", 0, "!\\1!\\w"},
	    {"a\\", 0, "<a>!\\"},
	    {"[[=a=]]b", 0, "![[=a=]]<b>"},
	    {"[[:upper:]]", 1, "![[:upper:]]"},
	    {"[a-\xe9]", 0, "![a-\xe9]"},
	    {"[ab", 0, "![ab"},
	    // A repetition with nothing before it.
	    {"*a|+b", 0, "_{0,*}<a>|_{1,*}<b>"},
	    {"(?a)", 0, "(_{0,1}<a>)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		ere_tree tree;
		ere_parse(&tree, c.pattern, c.icase);
		EXPECT_EQ(shape(tree, 0), c.shape);
	}
}

TEST(EreTree, CountsGroupsAndStackedRepetitions)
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
		ere_tree tree;
		ere_parse(&tree, c.pattern.c_str(), 0);
		EXPECT_EQ(tree.depth, c.depth);
	}
	// Far beyond the limit the parse stops early, above the limit.
	for (const std::string &deep :
	    {repeat(15000, "("), "a" + repeat(15000, "*")}) {
		ere_tree tree;
		ere_parse(&tree, deep.c_str(), 0);
		EXPECT_GT(tree.depth, MAX_PATTERN_DEPTH);
	}
}
