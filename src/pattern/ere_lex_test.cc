#include <string>

#include <gtest/gtest.h>

#include "pattern/ere_lex.h"

// The tokens of pattern, one letter each, with the bracket expressions'
// texts: "l" literal, "e" escape, "\\" a backslash at the end, "." any,
// "[...]" a closed bracket, "[...?" an unclosed one, "=" after a bracket
// that holds an equivalence class or collating element, "(" ")" "|",
// "{m,n}" a repetition (n "*" when unbounded), "{" a brace, "^" "$".
static std::string
tokens(const char *pattern)
{
	std::string out;

	for (ere_token t = ere_lex(pattern, 0); t.kind != ere_kind::end;
	     t = ere_lex(pattern, t.end)) {
		switch (t.kind) {
		case ere_kind::literal:
			out += "l";
			break;
		case ere_kind::escape:
			out += "e";
			break;
		case ere_kind::backslash:
			out += "\\";
			break;
		case ere_kind::any:
			out += ".";
			break;
		case ere_kind::bracket:
			out += std::string(pattern + t.start, t.end - t.start)
			    + (t.closed ? "" : "?") + (t.collating ? "=" : "");
			break;
		case ere_kind::open:
			out += "(";
			break;
		case ere_kind::close:
			out += ")";
			break;
		case ere_kind::alt:
			out += "|";
			break;
		case ere_kind::repeat:
			out += "{" + std::to_string(t.min) + ","
			    + (t.max == ERE_UNBOUNDED ? "*"
						      : std::to_string(t.max))
			    + "}";
			break;
		case ere_kind::brace:
			out += "{";
			break;
		case ere_kind::bol:
			out += "^";
			break;
		case ere_kind::eol:
			out += "$";
			break;
		case ere_kind::end:
			break;
		}
		out += " ";
	}
	return out;
}

TEST(EreLex, ReadsEachTokenAsBothLibrariesDo)
{
	const struct {
		const char *pattern;
		std::string tokens;
	} cases[] = {
	    {"a.b", "l . l "},
	    {"\\.\\(\\{\\\\", "l l l l "},
	    {"\\1\\w", "e e "},
	    {"ab\\", "l l \\ "},
	    {"(a|b)", "( l | l ) "},
	    {"^a$", "^ l $ "},
	    {"a*b+c?", "l {0,*} l {1,*} l {0,1} "},
	    {"a{2}b{3,}c{4,5}", "l {2,2} l {3,*} l {4,5} "},
	    {"a{,3}", "l { l l l "},
	    {"a{x}", "l { l l "},
	    {"a{1,x}", "l { l l l l "},
	    {"a{99999999999}", "l {4294967294,4294967294} "},
	    // A "]" first is a member; backslashes in brackets are members.
	    {"[]a]b", "[]a] l "},
	    {"[^]a]b", "[^]a] l "},
	    {"[\\]]", "[\\] l "},
	    // Elements run to their own close, a "]" in them included.
	    {"[[:alpha:]]x", "[[:alpha:]] l "},
	    {"[[=a=]]x", "[[=a=]]= l "},
	    {"[[=]=]]x", "[[=]=]]= l "},
	    {"[[.].]]x", "[[.].]]= l "},
	    {"[[=a]x", "[[=a]x? "},
	    {"[[:alpha]x", "[[:alpha]x? "},
	    {"[ab", "[ab? "},
	    {"[[]", "[[] "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		EXPECT_EQ(tokens(c.pattern), c.tokens);
	}
}
