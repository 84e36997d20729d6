#include <regex.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pattern/compiled.h"
#include "pattern/ere_translate.h"

// A pattern parsed, for the calls that take its tree.
struct parsed {
	ere_tree tree;
	parsed(const char *pattern, int icase)
	{
		ere_parse(&tree, pattern, icase);
	}
	operator const ere_tree *() const
	{
		return &tree;
	}
};

// Compiles pattern with flags into *compiled.
static void
compile(compiled_pattern *compiled, const char *pattern, int flags)
{
	compiled_pattern_init(
	    compiled, parsed(pattern, (flags & REG_ICASE) != 0));
}

TEST(Translation, TakesWhatPosixFixesAndLeavesTheRestToRegexec)
{
	const struct {
		const char *pattern;
		int icase;
		int taken;
	} cases[] = {
	    {"libssl", 0, 1},
	    {"\\.desktop$", 0, 1},
	    {"(^|/)ls$", 0, 1},
	    {"bin/[a-z]+-config$", 0, 1},
	    {"python3\\.[0-9]+/site-packages/[^/]+/__init__\\.py$", 1, 1},
	    {"[]a-]x[^]-]", 0, 1},
	    {"[--/][%--]", 0, 1},
	    {"[\\]+", 0, 1}, // a backslash in brackets is a member
	    {"[[:alpha:]_][[:digit:][:space:]]", 1, 1},
	    {"[a-z0-9]{2,3}x{0}y{4,}", 0, 1},
	    {"((a|b)*c)+|^(d)?$", 0, 1},
	    {"\\(\\)\\*\\{\\}\\|\\^\\$\\.\\[\\]\\\\", 0, 1},
	    {"caf\xe9[\xe9\xff]", 1, 1},
	    {"[A-Z][a-f][!-@]", 1, 1},
	    // Left to regexec: what POSIX leaves undefined or each libc
	    // reads its own way.
	    {"", 0, 0},
	    {"(a)\\1", 0, 0},
	    {"\\w\\<", 0, 0},
	    {"a**", 0, 0},
	    {"a+{2}", 0, 0},
	    {"^*a", 0, 0},
	    {"a|", 0, 0},
	    {"|a", 0, 0},
	    {"(|a)", 0, 0},
	    {"()", 0, 0},
	    {"a{,3}", 0, 0},
	    {"a{x", 0, 0},
	    {"x{256}", 0, 0},
	    {"x{3,2}", 0, 0},
	    {"a)", 0, 0},
	    {"[[=a=]]", 0, 0},
	    {"[[.a.]]", 0, 0},
	    {"[a-c-e]", 0, 0},
	    {"[[:alpha:]-z]", 0, 0},
	    {"[a-\xe9]", 0, 0},
	    {"[A-z]", 1, 0},
	    {"[[:upper:]]", 1, 0},
	    {"[[:upper:]]", 0, 1},
	    {"[[:word:]]", 0, 0},
	    {"(^a)*", 0, 0},
	    {"(a|(b$))+", 0, 0},
	    {"^(d$)?", 0, 0},
	    {"(^a)|b*", 0, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.pattern) + " icase "
		    + std::to_string(c.icase));
		EXPECT_EQ(ere_takes(parsed(c.pattern, c.icase)), c.taken);
	}
}

TEST(CompiledPattern, DecidesTheTextsByWhatTheyEndWith)
{
	const struct {
		const char *pattern;
		int icase;
		const char *may;  // texts that may match, by their last byte
		const char *not_; // texts that cannot, "" for none
	} cases[] = {
	    {"\\.(png|jpg|svg)$", 0, "x.png", "x.pnG x.svgz x"},
	    {"(^|/)[a-z]+$", 0, "a z", "A / 1"},
	    {"ab?$", 0, "a b", "c"},
	    {"ax{0}$", 0, "a", "x"},
	    {"A$", 1, "a A", "b"},
	    {"[^/]$|x[0-9]{1,2}$", 0, "a 0", "/"},
	    {"(a|b)$|c(d)*$", 0, "a b c d", "e"},
	    // Whatever the text ends with: no "$" last, or the empty text
	    // before it.
	    {"abc", 0, "x y", ""},
	    {"a$|b", 0, "x", ""},
	    {"(a$)", 0, "x", ""},
	    {"a*$", 0, "x", ""},

	    {"a(b|)$", 0, "x", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		int flags
		    = REG_EXTENDED | REG_NOSUB | (c.icase ? REG_ICASE : 0);
		regex_t re;
		ASSERT_EQ(regcomp(&re, c.pattern, flags), 0);
		compiled_pattern compiled;
		compile(&compiled, c.pattern, flags);
		std::string texts = std::string(c.may) + " " + c.not_ + " ";
		size_t start = 0, nots = strlen(c.may) + 1;
		for (size_t space;
		     (space = texts.find(' ', start)) != std::string::npos;
		     start = space + 1) {
			std::string text = texts.substr(start, space - start);
			int matched = compiled_pattern_matches(
			    &compiled, text.c_str(), text.size());
			EXPECT_EQ(matched,
			    regexec(&re, text.c_str(), 0, nullptr, 0) == 0)
			    << text;
			if (start >= nots && !text.empty()) {
				EXPECT_EQ(matched, 0) << text;
			}
		}
		// The empty text ends with no byte.
		EXPECT_EQ(compiled_pattern_matches(&compiled, "", 0),
		    regexec(&re, "", 0, nullptr, 0) == 0);
		compiled_pattern_free(&compiled);
		regfree(&re);
	}
}

// Lines to decide: plist-like names, bytes above 127, letters of both
// cases, the members of the bracket tests.
static const std::vector<std::string> LINES = {"", "a", "A", "ab", "aB",
    "libssl.so.3", "lib/LibSSL.so", "share/applications/foo.desktop", "bin/ls",
    "ls", "sbin/lsof", "bin/curl-config", "bin/Curl-config",
    "lib/python3.11/site-packages/foo/__init__.py",
    "lib/Python3.9/site-packages/Foo/__INIT__.PY", "caf\xe9", "CAF\xc9",
    "caf\xff", "]", "-", "^", "\\", "x]", "a-b", "%", ".", "/", "*", "{}", "((",
    "ZZ", "zz", "_", "`", "[", "0123", "12345", "\t", "a b", "ccc",
    "abababababababababababababc", "d", "xd", "dx", "yyyy", "aaab"};

TEST(CompiledPattern, DecidesEveryLineAsRegexecDoes)
{
	const char *patterns[] = {"libssl", "\\.desktop$", "(^|/)ls$",
	    "bin/[a-z]+-config$",
	    "python3\\.[0-9]+/site-packages/[^/]+/__init__\\.py$", "[]a-]",
	    "[^]-]", "[--/]", "[%--]", "[\\]", "[[:alpha:]_]$",
	    "^[[:digit:]]+$", "[[:punct:]]", "[[:space:][:cntrl:]]",
	    "[a-z0-9]{2,3}$", "x{0}y{4,}", "((a|b)*c)+|^(d)?$", "caf\xe9",
	    "[\xe9\xff]$", "[A-Z][a-f]", "[!-@]", "^$", "a$b", "(^a|b$)",
	    "(a|^)b", "[^a]", "[^a-z]", ".", "^.$", "(ab){2,}", "a{2}",
	    "[[:upper:]]", "[[:lower:]]b", "[[:xdigit:]]{4}", "\xe9.*|\xe9\xe9",
	    "x\xe9|x\xe9\x62", // the last byte "b", which "\xe9b" would swallow
	    "(.[]\\]|^.{3}){3}.{3}",
	    // Read from their end.
	    "(^|/)[a-z]+$", "^^a$", "a$$", "(a|^)b$", "x{0}$", "(^|x)(y|^)$",
	    "[[:alpha:]]{2,4}$", "(ab|a)(bc|c)?$"};
	int fast = 0, decided = 0;
	for (const char *pattern : patterns) {
		for (int icase = 0; icase < 2; icase++) {
			int flags = REG_EXTENDED | REG_NOSUB
			    | (icase ? REG_ICASE : 0);
			regex_t re;
			ASSERT_EQ(regcomp(&re, pattern, flags), 0) << pattern;
			compiled_pattern compiled;
			compile(&compiled, pattern, flags);
			fast += compiled.fast != nullptr;
			decided += compiled.fast != nullptr
			    || compiled.tail != nullptr;
			for (const std::string &line : LINES) {
				SCOPED_TRACE(std::string(pattern) + " icase "
				    + std::to_string(icase) + " on \"" + line
				    + "\"");
				EXPECT_EQ(compiled_pattern_matches(&compiled,
					      line.c_str(), line.size()),
				    regexec(&re, line.c_str(), 0, nullptr, 0)
					== 0);
			}
			compiled_pattern_free(&compiled);
			regfree(&re);
		}
	}
	// All but [[:upper:]] and [[:lower:]] under -I and the anchor in a
	// repeated group go to an automaton, when the program has RE2; without
	// it, only those read from their end do.
	if (automaton_built_in())
		EXPECT_EQ(
		    decided, 2 * static_cast<int>(std::size(patterns)) - 4);
	else
		EXPECT_EQ(fast, 0);
}

TEST(CompiledPattern, AnAutomatonBeyondItsBoundStillDecides)
{
	// The first one's states grow with 2^20, past the bound; the
	// second one's program of 100 * 100 repeated bytes does not fit and
	// is left to regexec.
	// The third one, read from its end, has 2^15 states: too many for
	// the automaton of our own.
	const char *patterns[]
	    = {"(a|b)*a(a|b){20}", "(x{100}){100}", "(a|b){14}a(a|b)*$"};
	std::string ab, xs(300, 'x');
	unsigned seed = 7;
	for (int i = 0; i < 4000; i++) {
		seed = seed * 1103515245 + 12345;
		ab.push_back((seed >> 16) & 1 ? 'a' : 'b');
	}
	for (const char *pattern : patterns) {
		SCOPED_TRACE(pattern);
		regex_t re;
		ASSERT_EQ(regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB), 0);
		compiled_pattern compiled;
		compile(&compiled, pattern, REG_EXTENDED | REG_NOSUB);
		for (size_t length : {0, 20, 21, 22, 500, 4000}) {
			for (const std::string *text : {&ab, &xs}) {
				std::string line = text->substr(0, length);
				EXPECT_EQ(compiled_pattern_matches(&compiled,
					      line.c_str(), line.size()),
				    regexec(&re, line.c_str(), 0, nullptr, 0)
					== 0)
				    << length;
			}
		}
		if (pattern == patterns[1]) {
			EXPECT_EQ(compiled.fast, nullptr);
		}
		EXPECT_EQ(compiled.tail, nullptr);
		compiled_pattern_free(&compiled);
		regfree(&re);
	}
}

// Returns the lines of files, stored one after another as "id|file" lines,
// that the automaton for runs of lines finds, searching on after each one
// found as a scan does.
static std::vector<size_t>
found_in_run(const automaton *lines, const std::vector<std::string> &files)
{
	std::string run;
	std::vector<size_t> starts, found;
	for (size_t i = 0; i < files.size(); i++) {
		starts.push_back(run.size());
		run += std::to_string(i + 1) + "|" + files[i] + "\n";
	}
	starts.push_back(run.size());
	for (size_t line = 0; line < files.size();) {
		const char *at = automaton_find(lines,
		    run.data() + starts[line], run.size() - starts[line]);
		if (at == nullptr)
			break;
		size_t offset = static_cast<size_t>(at - run.data());
		while (starts[line + 1] <= offset)
			line++;
		found.push_back(line++);
	}
	return found;
}

TEST(LinesAutomaton, FindsEveryStoredLineWhoseFileMatches)
{
	if (!automaton_built_in())
		GTEST_SKIP() << "built without the automaton";
	const char *patterns[] = {"libssl", "\\.desktop$", "(^|/)ls$",
	    "(^|/)[a-z]+$", "^[[:digit:]]+$", "[0-9]{4}$", "^$", "a$b",
	    "(^a|b$)", "(a|^)b", "^^a", "a^b", "a$$", "[^a]", "[^a-z]$", ".",
	    "^.$", "x{0}y{4,}", "[[:space:][:cntrl:]]", "\xe9.*|\xe9\xe9"};
	std::vector<std::string> files(std::begin(LINES), std::end(LINES));
	// What a scan hands over too: a file cut at a NUL, as it is stored and
	// printed, and one holding a "|".
	using namespace std::string_literals;
	for (const std::string &file : {"bin/ls\0tail"s, "ab\0"s, "\0x"s,
		 "a\0\0b"s, "desktop\0.desktop"s, "\xe9\0\xe9"s, "a|b"s, "x|"s})
		files.push_back(file);
	for (const char *pattern : patterns) {
		for (int icase = 0; icase < 2; icase++) {
			SCOPED_TRACE(std::string(pattern) + " icase "
			    + std::to_string(icase));
			int flags = REG_EXTENDED | REG_NOSUB
			    | (icase ? REG_ICASE : 0);
			regex_t re;
			ASSERT_EQ(regcomp(&re, pattern, flags), 0);
			automaton *lines
			    = automaton_new_lines(parsed(pattern, icase));
			ASSERT_NE(lines, nullptr);
			std::vector<size_t> found = found_in_run(lines, files);
			for (size_t i = 0; i < files.size(); i++) {
				if (regexec(
					&re, files[i].c_str(), 0, nullptr, 0)
				    != 0)
					continue;
				EXPECT_NE(
				    std::find(found.begin(), found.end(), i),
				    found.end())
				    << "\"" << files[i].c_str() << "\"";
			}
			automaton_free(lines);
			regfree(&re);
		}
	}
}

TEST(LinesAutomaton, AnchorsStandForTheFileNotTheLine)
{
	if (!automaton_built_in())
		GTEST_SKIP() << "built without the automaton";
	// The ids are digits and each line begins with one: "^" is where the
	// file begins, "$" where it ends, at its newline or its NUL.
	const std::vector<std::string> files = {"1x", "x1", "bin/ls", "ls",
	    "xls", std::string("ls\0x", 4), "2", "a1"};
	const struct {
		const char *pattern;
		std::vector<size_t> found;
	} cases[] = {
	    {"^1", {0}},
	    {"1$", {1, 7}},
	    {"^[0-9]+$", {6}},
	    {"(^|/)ls$", {2, 3, 5}},
	    {"^ls$", {3, 5}},
	    {"^x", {1, 4}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		automaton *lines = automaton_new_lines(parsed(c.pattern, 0));
		ASSERT_NE(lines, nullptr);
		EXPECT_EQ(found_in_run(lines, files), c.found);
		automaton_free(lines);
	}
}

TEST(TailAutomaton, TakesThePatternsWhoseMatchesEndWhereTheTextEnds)
{
	const struct {
		const char *pattern;
		bool taken;
	} cases[] = {
	    {"\\.png$", true},
	    {"(^|/)ls$", true},
	    {"\\.(png|jpg|svg)$", true},
	    {"a$|b$", true},
	    {"(a$|^b$)", true},
	    {"$", true},
	    {"^$", true},
	    {"x{3}$", true},
	    {"[^/]+/__init__\\.py$", true},
	    // A match may end before the end.
	    {"libssl", false},
	    {"a$|b", false},
	    {"(a$)b", false},
	    {"a$b*", false},
	    {"(a|b$)", false},
	    // Left to regexec, or too large.
	    {"(a)\\1$", false},
	    {"(x{255}){255}$", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		tail_dfa *dfa = tail_dfa_new(parsed(c.pattern, 0));
		EXPECT_EQ(dfa != nullptr, c.taken);
		tail_dfa_free(dfa);
	}
}

// Returns 3,000 names in no order, of the shapes of real ones, each with the
// characters an expression reads specially escaped, and the names as they
// are.
static std::vector<std::string>
many_names(std::vector<std::string> *plain)
{
	std::vector<std::string> escaped;
	unsigned seed = 3;
	for (int i = 0; i < 3000; i++) {
		std::string name;
		seed = seed * 1103515245 + 12345;
		for (unsigned k = 0, n = 3 + (seed >> 16) % 6; k < n; k++) {
			seed = seed * 1103515245 + 12345;
			name.push_back(
			    static_cast<char>('a' + (seed >> 16) % 26));
		}
		static const char *const shapes[]
		    = {".so.1", "++", "-Config", ""};
		name += std::to_string(i) + shapes[i % std::size(shapes)];
		plain->push_back(name);
		std::string e;
		for (char c : name) {
			if (c == '.' || c == '+')
				e.push_back('\\');
			e.push_back(c);
		}
		escaped.push_back(e);
	}
	return escaped;
}

TEST(CompiledPattern, ThousandsOfNamesStayInTheAutomaton)
{
	if (!automaton_built_in())
		GTEST_SKIP() << "built without the automaton";
	std::vector<std::string> plain;
	std::vector<std::string> escaped = many_names(&plain);
	std::string alternatives;
	for (const std::string &name : escaped)
		alternatives += (alternatives.empty() ? "" : "|") + name;
	std::vector<std::string> lines;
	for (size_t i = 0; i < plain.size(); i += 5) {
		lines.push_back("bin/" + plain[i]);
		lines.push_back("bin/" + plain[i] + ".bak");
		lines.push_back("x" + plain[i]);
	}
	lines.push_back("bin/ls");
	lines.push_back("BIN/" + plain[0]);
	for (const std::string &pattern :
	    {"(^|/)(" + alternatives + ")$", "(" + alternatives + ")"}) {
		for (int icase = 0; icase < 2; icase++) {
			SCOPED_TRACE(pattern.substr(0, 20) + " icase "
			    + std::to_string(icase));
			int flags = REG_EXTENDED | REG_NOSUB
			    | (icase ? REG_ICASE : 0);
			regex_t re;
			ASSERT_EQ(regcomp(&re, pattern.c_str(), flags), 0);
			compiled_pattern compiled;
			compile(&compiled, pattern.c_str(), flags);
			ASSERT_NE(compiled.fast, nullptr);
			int matched = 0;
			for (const std::string &line : lines) {
				int m = compiled_pattern_matches(
				    &compiled, line.c_str(), line.size());
				EXPECT_EQ(m,
				    regexec(&re, line.c_str(), 0, nullptr, 0)
					== 0)
				    << line;
				matched += m;
			}
			EXPECT_GE(matched, static_cast<int>(plain.size() / 5));
			// Every line was decided by the automaton's states,
			// none by walking its program.
			EXPECT_EQ(automaton_gave_up(compiled.fast), 0);
			compiled_pattern_free(&compiled);
			regfree(&re);
		}
	}
}

TEST(Automaton, TheAutomatonsTogetherStayWithinTheirBound)
{
	if (!automaton_built_in())
		GTEST_SKIP() << "built without the automaton";
	std::vector<std::string> plain;
	std::string pattern;
	for (const std::string &name : many_names(&plain))
		pattern += (pattern.empty() ? "(" : "|") + name;
	pattern += ")";
	// Each one's budget grows with its program; past the bound of all,
	// no more are made, until one is freed.
	std::vector<automaton *> made;
	size_t held = 0;
	while (made.size() < 64) {
		automaton *fast = automaton_new(parsed(pattern.c_str(), 0));
		if (fast == nullptr)
			break;
		EXPECT_GT(automaton_memory(fast), AUTOMATON_MEMORY);
		EXPECT_LE(automaton_memory(fast), AUTOMATON_MOST_MEMORY);
		held += automaton_memory(fast);
		made.push_back(fast);
	}
	EXPECT_GE(made.size(), 2u);
	EXPECT_LT(made.size(), 64u);
	EXPECT_LE(held, AUTOMATON_ALL_MEMORY);
	automaton_free(made.back());
	made.pop_back();
	automaton *again = automaton_new(parsed(pattern.c_str(), 0));
	EXPECT_NE(again, nullptr);
	automaton_free(again);
	for (automaton *fast : made)
		automaton_free(fast);
	// The small ones keep the first budget.
	automaton *small = automaton_new(parsed("libssl", 0));
	EXPECT_EQ(automaton_memory(small), AUTOMATON_MEMORY);
	automaton_free(small);
}

TEST(CompiledPattern, AnAutomatonThatGivesUpLeavesTheRestToRegexec)
{
	if (!TEST_RE2_TELLS_GIVING_UP)
		GTEST_SKIP()
		    << "built without RE2's word of a search that gives up";
	// Read to its end by an automaton of 2^15 states, a name of 20,000
	// bytes fills the cache too often.
	const char *pattern = "^(a|b)*a(a|b){14}c";
	regex_t re;
	ASSERT_EQ(regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB), 0);
	compiled_pattern compiled;
	compile(&compiled, pattern, REG_EXTENDED | REG_NOSUB);
	ASSERT_NE(compiled.fast, nullptr);
	unsigned seed = 9;
	for (int i = 0; i < 6; i++) {
		std::string line;
		for (int k = 0; k < 20000; k++) {
			seed = seed * 1103515245 + 12345;
			line.push_back((seed >> 16) & 1 ? 'a' : 'b');
		}
		line += i % 2 ? "c" : "";
		EXPECT_EQ(compiled_pattern_matches(
			      &compiled, line.c_str(), line.size()),
		    regexec(&re, line.c_str(), 0, nullptr, 0) == 0);
		EXPECT_EQ(automaton_gave_up(compiled.fast), 1);
	}
	compiled_pattern_free(&compiled);
	regfree(&re);
}
