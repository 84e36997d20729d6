// Searches whose patterns push the automaton to its limits, held to the
// lines regexec alone decides (TOLVANE_REGEXEC_ONLY, which only the test
// build reads): alternations of thousands of names, which stay in the
// automaton, and names of 20,000 bytes, on which it may give up and leave
// the rest to RE2 walking its program or to regexec, whichever a timing of
// both finds faster. The test build's point "automaton-leaves" shows where
// the lines of a pattern that the automaton takes are left to regexec, and
// "automaton-keeps" where, after the automaton gave up, RE2 is timed the
// faster: each kills the search there.
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

static const char AUTOMATON_MAKE[] = R"sh(*'-V INDEXFILE'*) echo INDEX-14 ;;
*show-plist*) cat "$2/plist" ;;
)sh";

// A search killed by SIGKILL ends with this status.
static constexpr int KILLED = 128 + 9;

class Automaton : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(AUTOMATON_MAKE);
	}
	// Writes ports p0, p1, ... with lists of files, each list its files
	// with newlines, and updates the store from them.
	void store(const std::vector<std::string> &lists) const
	{
		std::string lines;
		for (size_t i = 0; i < lists.size(); i++) {
			std::string dir = "misc/p" + std::to_string(i);
			port(dir, lists[i]);
			lines += index_line("p" + std::to_string(i) + "-1", dir)
			    + "\n";
		}
		index(lines);
		ASSERT_EQ(update().status, 0);
	}
	// Runs a file search with pattern, with env besides.
	run_result search(const std::string &pattern, env_list env = {}) const
	{
		env.push_back({"TOLVANE_OUTFIELDS", "name"});
		return tolvane({"-f", pattern}, env);
	}
};

// A generator of the same bytes on every run.
struct numbers {
	uint32_t seed;
	uint32_t next()
	{
		seed = seed * 1103515245 + 12345;
		return (seed >> 16) & 0x7fff;
	}
};

// Returns text with the characters an expression reads specially escaped.
static std::string
escaped(const std::string &text)
{
	std::string out;
	for (char c : text) {
		if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos)
			out.push_back('\\');
		out.push_back(c);
	}
	return out;
}

TEST_F(Automaton, ThousandsOfNamesStayInTheAutomatonAndFindWhatRegexecFinds)
{
	// 3,000 names in no order, of the shapes of real ones, some of them
	// prefixes of others; a few of each port's files are named so, others
	// nearly so.
	numbers random = {11};
	std::vector<std::string> names;
	for (int i = 0; i < 3000; i++) {
		std::string name;
		for (uint32_t k = 0, n = 3 + random.next() % 6; k < n; k++)
			name.push_back(
			    static_cast<char>('a' + random.next() % 26));
		name += std::to_string(i);
		static const char *const shapes[]
		    = {".so.1", "++", "-config", ".h", "", "[1].txt", "(x)"};
		name += shapes[random.next() % std::size(shapes)];
		names.push_back(name);
	}
	std::vector<std::string> lists(6);
	std::set<std::string> named;
	size_t files = 0;
	for (size_t i = 0; i < names.size(); i += 7) {
		std::string &list = lists[i % lists.size()];
		list += "bin/" + names[i] + "\n" + "share/" + names[i]
		    + ".bak\n";
		named.insert(names[i]);
		files++;
	}
	// The last name of the list, beyond any fixed buffer of the pattern.
	lists[0] += "lib/" + names.back() + "\n";
	files++;
	store(lists);
	std::string alternatives;
	for (const std::string &name : names)
		alternatives
		    += (alternatives.empty() ? "" : "|") + escaped(name);
	const struct {
		std::string pattern;
		size_t least; // files that match at least
	} cases[] = {
	    {"(^|/)(" + alternatives + ")$", files},
	    {"(" + alternatives + ")", 2 * files - 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern.substr(0, 20));
		ASSERT_GT(c.pattern.size(), 30000u);
		run_result reference
		    = search(c.pattern, {{"TOLVANE_REGEXEC_ONLY", "1"}});
		ASSERT_EQ(reference.status, 0) << reference.err;
		// Nothing leaves the automaton: the search is not killed.
		run_result r = search(
		    c.pattern, {{"TOLVANE_FAULT", "automaton-leaves"}});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, reference.out);
		// The summary line: "<n> ports, <m> files".
		size_t comma = r.out.rfind(", ");
		ASSERT_NE(comma, std::string::npos);
		EXPECT_GE(std::stoul(r.out.substr(comma + 2)), c.least);
		EXPECT_NE(r.out.find("lib/" + names.back() + "\n"),
		    std::string::npos);
	}
}

// Writes a store of names of a and b, each of length bytes: count of them
// in three ports, every fifth without the c the others end with, and a
// short one.
static std::vector<std::string>
long_names(int count, int length)
{
	numbers random = {5};
	std::vector<std::string> lists(3);
	for (int i = 0; i < count; i++) {
		std::string name;
		for (int k = 0; k < length; k++)
			name.push_back(random.next() & 1 ? 'a' : 'b');
		lists[i % lists.size()] += name + (i % 5 == 4 ? "\n" : "c\n");
	}
	lists[0] += "bin/ls\n";
	return lists;
}

TEST_F(Automaton, OnNamesTooLongForItsCacheTheFasterWayDecidesTheRest)
{
	if (!TEST_RE2_TELLS_GIVING_UP)
		GTEST_SKIP()
		    << "built without RE2's word of a search that gives up";
	const struct {
		const char *pattern;
		int count, length;  // of the names
		const char *chosen; // the point of the way taken, null: none
	} cases[] = {
	    // A search that asks only whether a name matches ends at the
	    // first match, in the name's first bytes: the automaton keeps
	    // to its cache.
	    {"^(a|b)*a(a|b){20}", 30, 20000, nullptr},
	    // Each name read to its end by an automaton of 2^15 states: the
	    // first name fills its cache too often. RE2 walking its program
	    // is then the faster: regexec meets thousands of new states in
	    // each name.
	    {"^(a|b)*a(a|b){14}c", 30, 20000, "automaton-keeps"},
	    // regexec meets a new state at nearly every byte, each slower
	    // to make than the last (it keeps them all), a hundred times
	    // RE2's cost on the last names; shorter names keep regexec's
	    // reference within seconds.
	    {"^[ab]*a[ab]{20}b[ab]*c", 24, 3000, "automaton-keeps"},
	    // regexec meets a few hundred states and reads the names at
	    // their speed, several times faster than RE2 walking.
	    {"a(a|b){20}c", 30, 20000, "automaton-leaves"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.pattern);
		store(long_names(c.count, c.length));
		run_result reference
		    = search(c.pattern, {{"TOLVANE_REGEXEC_ONLY", "1"}});
		ASSERT_EQ(reference.status, 0) << reference.err;
		ASSERT_NE(reference.out.find("p1-1"), std::string::npos);
		run_result r = search(c.pattern);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, reference.out);
		for (const char *point :
		    {"automaton-keeps", "automaton-leaves"}) {
			SCOPED_TRACE(point);
			bool chosen = c.chosen != nullptr
			    && std::string(point) == c.chosen;
			r = search(c.pattern, {{"TOLVANE_FAULT", point}});
			EXPECT_EQ(r.status, chosen ? KILLED : 0) << r.err;
			if (!chosen) {
				EXPECT_EQ(r.out, reference.out);
			}
		}
		// One search, on one thread, chooses once: not line after
		// line.
		if (c.chosen != nullptr) {
			r = search(c.pattern,
			    {{"TOLVANE_FAULT", std::string(c.chosen) + ":2"}});
			EXPECT_EQ(r.status, 0) << r.err;
		}
	}
}
