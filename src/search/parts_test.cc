#include <dlfcn.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pattern/pattern.h"
#include "pattern/pattern_size.h"
#include "search/file_scan.h"
#include "search/match.h"
#include "search/scan.h"
#include "search/scan_fixture.h"
#include "store/load.h"
#include "support/compat.h"
#include "testlib/messages.h"
#include "testlib/pieces.h"
#include "testlib/testlib.h"

// What fixed_text_find_checked gave: the place as an offset (-1 for none)
// and what it learnt of the lines before it.
struct checked_answer {
	long place;
	size_t lines;
	int sound;
};

// Runs fixed_text_find_checked for the fixed text of word on hay.
static checked_answer
find_checked(const char *word, int icase, const std::string &hay)
{
	fixed_text text;
	lines_checked checked = {~size_t(0), -1};
	checked_find find = {&text, &checked};

	fixed_text_extract(&text, word, icase);
	EXPECT_EQ(text.length, strlen(word)) << word;
	const char *found
	    = fixed_text_find_checked(hay.data(), hay.size(), &find);
	return {found == nullptr ? -1 : found - hay.data(), checked.lines,
	    checked.sound};
}

// n lines of 16 bytes each, so that every fourth one opens a 64-byte window
// of a text that begins with them.
static std::string
sound_lines(int n)
{
	std::string lines;

	for (int i = 0; i < n; i++)
		lines += "1|share/doc/ab" + std::to_string(i % 10) + "\n";
	return lines;
}

TEST(FixedTextFindChecked, PlaceAndWhatItLearntOfTheLinesBefore)
{
	const std::string many = sound_lines(40);
	const long after = static_cast<long>(many.size());
	const std::string nul_before_bar = with_nuls("4\0|x\n");
	const std::string nul_after_bar = with_nuls("4|x\0y\n");
	// The finder looks for "libssl"; sound -1: either answer is right.
	struct {
		const char *name;
		int icase;
		std::string hay;
		long place;
		size_t lines;
		int sound;
	} cases[] = {
	    {"at the very start", 0, "libssl|x\n1|y\n", 0, 0, 1},
	    {"in the first line", 0, "5|lib/libssl.so\n6|x\n", 6, 0, 1},
	    {"after a few lines", 0, "1|a\n2|b\n3|libssl\n", 10, 2, 1},
	    {"after lines across windows", 0, many + "7|libssl\n", after + 2,
		40, 1},
	    {"a near miss first", 0, many + "7|libsxl libssl\n", after + 9, 40,
		1},
	    {"in either case", 1, many + "7|LibSSL\n", after + 2, 40, 1},
	    {"a line without bar", 0, "1|a\nnobar\n3|libssl\n", 12, 2, 0},
	    {"an empty line", 0, "1|a\n\n3|libssl\n", 7, 2, 0},
	    {"a line without bar in the windows", 0,
		many + "nobar\n" + many + "7|libssl\n", 2 * after + 8, 81, 0},
	    {"a line without bar over a window's end", 0,
		sound_lines(3) + std::string(100, 'q') + "\n" + many
		    + "7|libssl\n",
		149 + after + 2, 44, 0},
	    {"an empty line opening a window", 0,
		many + "\n" + many + "7|libssl\n", 2 * after + 3, 81, 0},
	    {"a NUL before the bar", 0,
		many + nul_before_bar + many + "7|libssl\n", 2 * after + 7, 81,
		0},
	    {"a NUL before the bar in the last bytes", 0,
		"1|a\n" + nul_before_bar + "3|libssl\n", 11, 2, 0},
	    {"a NUL after the bar", 0,
		many + nul_after_bar + many + "7|libssl\n", 2 * after + 8, 81,
		-1},
	    {"nowhere", 0, many + "7|libss", -1, 40, 1},
	    {"nowhere, after a line without bar", 0, many + "nobar\n" + many,
		-1, 81, 0},
	    {"nowhere, after a NUL before the bar", 0,
		many + nul_before_bar + many, -1, 81, 0},
	};
	for_each_vector_width([&] {
		for (const auto &c : cases) {
			SCOPED_TRACE(c.name);
			checked_answer got
			    = find_checked("libssl", c.icase, c.hay);
			EXPECT_EQ(got.place, c.place);
			EXPECT_EQ(got.lines, c.lines);
			if (c.sound != -1) {
				EXPECT_EQ(got.sound, c.sound);
			}
		}
	});
}

// Returns the first place of word in hay (ASCII letters in either case when
// icase is set), or -1.
static long
plain_find(const std::string &hay, const std::string &word, int icase)
{
	for (size_t i = 0; i + word.size() <= hay.size(); i++) {
		size_t j = 0;
		while (j < word.size()
		    && (icase ? tolower(static_cast<unsigned char>(hay[i + j]))
				== word[j]
			      : hay[i + j] == word[j]))
			j++;
		if (j == word.size())
			return static_cast<long>(i);
	}
	return -1;
}

TEST(FixedTextFindChecked, AgreesWithLookingAtEachLine)
{
	static const char *const WORDS[] = {"ls", "libssl", "ly/a", "q"};
	for_each_vector_width([] {
		std::mt19937 random(90211);
		int clean = 0, damaged = 0;
		for (int n = 0; n < 4000; n++) {
			// Lines of up to 150 bytes (some cross 64-byte
			// windows), now and then without "|" or with a NUL.
			std::string hay;
			for (unsigned lines = random() % 12; lines > 0;
			     lines--) {
				std::string line(random() % 150, 'a');
				for (char &c : line)
					c = "abqsly/.|x"[random() % 10];
				if (random() % 8 == 0)
					line.erase(std::remove(line.begin(),
						       line.end(), '|'),
					    line.end());
				if (random() % 40 == 0)
					line.insert(
					    random() % (line.size() + 1), 1,
					    '\0');
				hay += line + "\n";
			}
			if (random() % 2)
				hay.append(random() % 30, 'a');
			const char *word = WORDS[random() % 4];
			int icase = random() % 2;
			if (icase)
				for (char &c : hay)
					if (random() % 2)
						c = static_cast<char>(
						    toupper(c));
			SCOPED_TRACE(testing::PrintToString(hay));
			checked_answer got = find_checked(word, icase, hay);
			long place = plain_find(hay, word, icase);
			ASSERT_EQ(got.place, place) << word;
			std::string before = hay.substr(
			    0, place == -1 ? hay.size() : size_t(place));
			ASSERT_EQ(got.lines,
			    size_t(std::count(
				before.begin(), before.end(), '\n')));
			// Sound only when each whole line before the place,
			// cut at a NUL, has its "|".
			bool sound = true;
			for (size_t at = 0, nl;
			     (nl = before.find('\n', at)) != std::string::npos;
			     at = nl + 1) {
				std::string line = before.substr(at, nl - at);
				sound = sound
				    && strchr(line.c_str(), '|') != nullptr;
			}
			if (got.sound) {
				ASSERT_TRUE(sound);
			}
			// Lines without a flaw anywhere are told sound.
			if (sound && hay.find('\0') == std::string::npos) {
				ASSERT_EQ(got.sound, 1);
			}
			clean += sound;
			damaged += !sound;
		}
		EXPECT_GT(clean, 1000);
		EXPECT_GT(damaged, 1000);
	});
}

// The calls of regcomp anywhere in this program, each passed on to the
// library's.
static std::atomic<int> regcomp_calls;

extern "C" int
regcomp(regex_t *compiled, const char *pattern, int flags)
{
	using regcomp_fn = int (*)(regex_t *, const char *, int);
	static regcomp_fn next
	    = reinterpret_cast<regcomp_fn>(dlsym(RTLD_NEXT, "regcomp"));

	regcomp_calls++;
	return next(compiled, pattern, flags);
}

// How a plist file is scanned: one by one (part_bytes 0), or cut into parts
// of part_bytes bytes scanned by threads.
struct scan_way {
	size_t part_bytes;
	int threads;
};

// Returns the way as a failure message names it.
static std::string
way_name(const scan_way &way)
{
	if (way.part_bytes == 0)
		return "one by one";
	return "parts of " + std::to_string(way.part_bytes) + " bytes, "
	    + std::to_string(way.threads) + " threads";
}

// Sizes of part with numbers of threads; the small parts cut a file at
// nearly every line, some at a line start and some inside a line, the large
// ones hold the lines longer than a part's read block.
static const scan_way PART_WAYS[]
    = {{1, 3}, {7, 2}, {64, 8}, {4096, 1}, {4096, 3}};

// What a scan left in the ports: each record's match word and files (a long
// name by its size and hash, to keep failures readable), and the lines
// counted.
struct scan_result {
	std::vector<uint32_t> marks;
	std::vector<std::vector<std::string>> files;
	uint32_t lines;
};

// Returns name as a failure message shows it.
static std::string
shown(const char *name)
{
	std::string s(name);

	if (s.size() <= 200)
		return s;
	return "<" + std::to_string(s.size()) + " bytes, hash "
	    + std::to_string(std::hash<std::string>()(s)) + ">";
}

// Returns the plist file of lines, the last with a newline unless cut.
static std::string
plist_text(const std::vector<std::string> &lines, bool cut)
{
	std::string text;

	for (const std::string &line : lines)
		text += line + "\n";
	if (cut && !text.empty())
		text.pop_back();
	return text;
}

// Pieces of generated file names: texts the patterns look for in several
// letter cases, "|", digits.
static const char *const NAME_PIECES[]
    = {"lib", "libssl", "LibSSL", ".so", "/", "ls", "LS", "bin/", "share/",
	"README", "readme", "|", "x", "7", "42", ".desktop", "q"};

// Returns n plist lines of ports 1 to ports: a port's lines mostly follow
// each other, names are empty now and then, hold "|", or a NUL after the
// id's "|".
static std::vector<std::string>
random_lines(std::mt19937 &random, size_t n, uint32_t ports)
{
	std::vector<std::string> lines;
	uint32_t id = 1;

	while (lines.size() < n) {
		if (random() % 12 == 0)
			id = 1 + random() % ports;
		std::string file;
		for (unsigned k = random() % 6; k > 0; k--)
			file += pick(random, NAME_PIECES);
		if (random() % 25 == 0)
			file.insert(random() % (file.size() + 1), 1, '\0');
		lines.push_back(std::to_string(id) + "|" + file);
	}
	return lines;
}

// Ports 1 to PORTS in a store; its plist scanned one by one and in parts.
class PartsScan : public NumberedPorts {
    protected:
	size_t saved_part_bytes = scan_part_bytes;
	int saved_threads = scan_threads;

	void TearDown() override
	{
		NumberedPorts::TearDown();
		scan_part_bytes = saved_part_bytes;
		scan_threads = saved_threads;
	}
	// Scans the plist file the way given for pattern, from line 1.
	scan_result scan(
	    const scan_way &way, const char *pattern, int icase, uint32_t other)
	{
		search_pattern compiled;

		search_pattern_init(&compiled, pattern, icase);
		search_pattern_compile(&compiled);
		file_scan fs = {&compiled, st, other, &hits};
		reset_ports(other);
		// One by one: the whole file is the one part of one thread.
		scan_part_bytes
		    = way.part_bytes == 0 ? saved_part_bytes : way.part_bytes;
		scan_threads = way.part_bytes == 0 ? 1 : way.threads;
		uint32_t lines = scan_plist_file(&fs, st->paths.store_plist);
		scan_part_bytes = saved_part_bytes;
		scan_threads = saved_threads;
		search_pattern_free(&compiled);

		scan_result result = {{}, {}, lines};
		for (size_t i = 0; i < st->ports.nrecords; i++) {
			const port_record *record = st->ports.records[i];
			result.marks.push_back(record->match);
			result.files.emplace_back();
			if (!(record->match & CRIT_FILE))
				continue;
			for (const std::string &name : hit_names(hits, i))
				result.files.back().push_back(
				    shown(name.c_str()));
		}
		return result;
	}
	// Expects every scan in parts of the plist file to leave what the
	// scan one by one leaves.
	void expect_same_results(const char *pattern, int icase, uint32_t other)
	{
		SCOPED_TRACE(std::string("pattern \"") + pattern + "\" icase "
		    + std::to_string(icase) + " other "
		    + std::to_string(other));
		scan_result expected = scan({0, 0}, pattern, icase, other);
		for (const scan_way &way : PART_WAYS) {
			SCOPED_TRACE(way_name(way));
			scan_result got = scan(way, pattern, icase, other);
			EXPECT_EQ(got.lines, expected.lines);
			EXPECT_EQ(got.marks, expected.marks);
			EXPECT_EQ(got.files, expected.files);
		}
	}
	// Expects the scan one by one and the scans in parts to end the
	// program with status 65 and message on standard error.
	void expect_same_death(const char *pattern, int icase,
	    const std::vector<scan_way> &ways, const std::string &message)
	{
		testing::Matcher<const std::string &> whole(
		    std::string(getprogname()) + ": " + message + "\n");
		std::vector<scan_way> all = {{0, 0}};
		all.insert(all.end(), ways.begin(), ways.end());
		for (const scan_way &way : all) {
			SCOPED_TRACE(way_name(way));
			EXPECT_EXIT(
			    {
				    scan(way, pattern, icase, 0);
				    exit(0);
			    },
			    testing::ExitedWithCode(65), whole);
		}
	}
	// The message of the first bad line of the plist lines for pattern,
	// taken as the line reader gives them: a line without "|", or a
	// matching one whose id names no port; "" when there is none.
	std::string first_fault(const std::vector<std::string> &lines,
	    const char *pattern, int icase)
	{
		regex_t re;
		std::string message;

		regcomp(&re, pattern,
		    REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0));
		for (size_t n = 0; n < lines.size() && message.empty(); n++) {
			std::string line = lines[n].c_str();
			size_t bar = line.find('|');
			if (bar == std::string::npos) {
				message = std::string("corrupted datafile: ")
				    + st->paths.store_plist
				    + ": ``|'' not found on line "
				    + std::to_string(n + 1);
				continue;
			}
			if (regexec(&re, line.c_str() + bar + 1, 0, nullptr, 0)
			    != 0)
				continue;
			unsigned long id = strtoul(line.c_str(), nullptr, 10);
			if (id == 0 || id > PORTS)
				message = "corrupted database: port with id "
				    + std::to_string(id)
				    + " exists in plist file but not found in "
				      "index file";
		}
		regfree(&re);
		return message;
	}
};

// Patterns with a fixed text (literals, a "-b" one), without one, with and
// without icase.
static const struct {
	const char *pattern;
	int icase;
} PATTERNS[] = {
    {"libssl", 0},
    {"libssl", 1},
    {"(^|/)ls$", 0},
    {"(^|/)ls$", 1},
    {"\\.so", 0},
    {"x\\|7", 0},
    {"q", 0},
    {"README", 1},
    {"[0-9]{2}$", 0},
    {"lib|ls", 1},
};

TEST_F(PartsScan, GeneratedPlistsGiveWhatTheScanOneByOneGives)
{
	for (unsigned seed : {1u, 2u, 3u}) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937 random(seed);
		std::vector<std::string> lines
		    = random_lines(random, 300, PORTS);
		// Lines longer than a part's read block: one matching at its
		// end, one whose texts lie behind a NUL.
		lines.insert(lines.begin() + random() % lines.size(),
		    "3|share/" + std::string(140000, 'q') + "/libssl.so.42");
		lines.insert(lines.begin() + random() % lines.size(),
		    "5|x" + std::string(1, '\0') + std::string(135000, 'z')
			+ "/ls");
		write_file(st->paths.store_plist, plist_text(lines, seed == 1));
		// Each pattern with and without other criteria over the seeds.
		for (size_t n = 0; n < std::size(PATTERNS); n++)
			expect_same_results(PATTERNS[n].pattern,
			    PATTERNS[n].icase,
			    (n / 2 + seed) % 2 ? CRIT_NAME : 0);
	}
}

TEST_F(PartsScan, HandMadePlistsGiveWhatTheScanOneByOneGives)
{
	std::string sevens, eights;
	for (int i = 0; i < 40; i++) {
		sevens += i % 3 ? "12|/ls\n" : "12|abc\n";
		eights += i % 3 ? "12|x/ls\n" : "12|abcd\n";
	}
	struct {
		const char *name;
		std::string plist;
	} cases[] = {
	    {"an empty file", ""},
	    {"one line without newline", "3|lib/libssl.so"},
	    {"lines of seven bytes", sevens},
	    {"lines of eight bytes", eights},
	    {"empty names and names of bars", "7|\n7||\n7|||ls\n8|\n8|/ls\n"},
	    {"an unknown id on lines that do not match",
		"1|a\n99|share/none\n0|share/doc\n1|/ls\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		write_file(st->paths.store_plist, c.plist);
		for (const auto &p : {PATTERNS[0], PATTERNS[2], PATTERNS[8]})
			for (uint32_t other : {0u, uint32_t(CRIT_NAME)})
				expect_same_results(p.pattern, p.icase, other);
	}
}

TEST_F(PartsScan, BadLinesEndTheProgramAsTheScanOneByOneDoes)
{
	std::mt19937 random(7);
	const std::vector<std::string> base = random_lines(random, 400, PORTS);
	const std::string unknown = "99|lib/libssl.so.42";
	struct {
		const char *name;
		std::vector<std::pair<size_t, std::string>> inserted;
		bool cut;
	} cases[] = {
	    {"no bar on the first line", {{0, "4 lib/libssl.so"}}, false},
	    {"no bar on the third line", {{2, "share/ls"}}, false},
	    {"no bar in the middle", {{200, "4 share/doc42"}}, false},
	    {"no bar in a later wave", {{330, "4 share/doc"}}, false},
	    {"no bar on the unterminated last line", {{400, "libssl"}}, true},
	    {"no bar on the last line", {{400, "x"}}, false},
	    {"an empty line", {{150, ""}}, false},
	    {"a NUL before the bar", {{250, with_nuls("4\0|lib/libssl.so")}},
		false},
	    {"a NUL before the bar in a run",
		{{250, with_nuls("4\0|share/doc")}}, false},
	    {"no bar on a line longer than a read block",
		{{200, std::string(140000, 'q') + "libssl"}}, false},
	    {"no bar just before a matching line",
		{{301, "4 share/x"}, {302, "4|lib/libssl.so/ls"}}, false},
	    {"an unknown id before a damaged line",
		{{100, unknown}, {300, "nobar"}}, false},
	    {"an unknown id after a damaged line",
		{{100, "nobar"}, {300, unknown}}, false},
	    {"an unknown id just before a damaged line",
		{{120, unknown}, {122, "nobar"}}, false},
	    {"a damaged line just before an unknown id",
		{{120, "nobar"}, {122, unknown}}, false},
	    {"an unknown id on a line that does not match first",
		{{100, "98|share/doc"}, {350, unknown}}, false},
	    {"an unknown id on the first line", {{0, unknown}}, false},
	    {"an empty id", {{50, "|lib/libssl.so.42"}}, false},
	};
	// Parts of 1024 bytes in waves of two: the later faults lie in a
	// later wave.
	const std::vector<scan_way> ways = {{1, 8}, {64, 3}, {1024, 2}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::vector<std::string> lines = base;
		for (const auto &[at, line] : c.inserted)
			lines.insert(lines.begin() + at, line);
		write_file(st->paths.store_plist, plist_text(lines, c.cut));
		for (const auto &p : {PATTERNS[0], PATTERNS[8]}) {
			SCOPED_TRACE(p.pattern);
			expect_same_death(p.pattern, p.icase, ways,
			    first_fault(lines, p.pattern, p.icase));
		}
	}
}

TEST_F(PartsScan, EachThreadCompilesThePatternOnceTheFirstTakesTheSearchs)
{
	std::mt19937 random(7);
	write_file(st->paths.store_plist,
	    plist_text(random_lines(random, 400, PORTS), false));
	const struct {
		size_t part_bytes;
		int threads;
		int compiles;
	} cases[] = {
	    // Many waves of parts: a thread keeps its copy across them.
	    {64, 3, 2},
	    {16, 8, 7},
	    {64, 1, 0},
	    // A file too small to cut is the one part of the calling thread.
	    {1 << 20, 8, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(way_name({c.part_bytes, c.threads}));
		search_pattern pattern;
		search_pattern_init(&pattern, "lib|ls", 0);
		search_pattern_compile(&pattern);
		file_scan fs = {&pattern, st, 0, &hits};
		reset_ports(0);
		scan_part_bytes = c.part_bytes;
		scan_threads = c.threads;
		int before = regcomp_calls;
		scan_plist_file(&fs, st->paths.store_plist);
		EXPECT_EQ(regcomp_calls - before, c.compiles);
		scan_part_bytes = saved_part_bytes;
		scan_threads = saved_threads;
		search_pattern_free(&pattern);
	}
}

TEST_F(PartsScan, NoMoreThreadsThanCopiesOfThePatternFitWithinTheBound)
{
	std::mt19937 random(11);
	write_file(st->paths.store_plist,
	    plist_text(random_lines(random, 400, PORTS), false));
	// A pattern that regexec decides, of a few MB compiled, and what it
	// holds compiled with the bound as it is.
	const char *source = "(lib|(s{0,40}){0,40}l)s";
	search_pattern pattern;
	search_pattern_init(&pattern, source, 0);
	search_pattern_compile(&pattern);
	size_t bytes = pattern.bytes;
	search_pattern_free(&pattern);
	ASSERT_GT(bytes, size_t {1} << 20);
	const struct {
		double copies; // the bound, in copies of the pattern
		int threads;
		int compiles;
	} cases[] = {
	    {20, 8, 7},
	    {3.5, 8, 2},
	    {2.2, 8, 1},
	    {1.5, 8, 0},
	    {1.5, 1, 0},
	};
	std::vector<std::string> files;
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.copies) + " copies, "
		    + std::to_string(c.threads) + " threads");
		std::string bound = "pattern-memory:"
		    + std::to_string(static_cast<size_t>(c.copies * bytes));
		setenv("TOLVANE_FAULT_BOUND", bound.c_str(), 1);
		search_pattern_init(&pattern, source, 0);
		search_pattern_compile(&pattern);
		file_scan fs = {&pattern, st, 0, &hits};
		reset_ports(0);
		scan_part_bytes = 16;
		scan_threads = c.threads;
		int before = regcomp_calls;
		scan_plist_file(&fs, st->paths.store_plist);
		EXPECT_EQ(regcomp_calls - before, c.compiles);
		scan_part_bytes = saved_part_bytes;
		scan_threads = saved_threads;
		search_pattern_free(&pattern);
		unsetenv("TOLVANE_FAULT_BOUND");
		// However many threads scan, the same files are found.
		std::vector<std::string> found;
		for (size_t i = 0; i < st->ports.nrecords; i++)
			for (const std::string &name : hit_names(hits, i))
				found.push_back(name);
		if (files.empty())
			files = found;
		EXPECT_EQ(found, files);
	}
	EXPECT_FALSE(files.empty());
}

TEST_F(PartsScan, TheCopiesAutomatonsCountWithinTheBound)
{
	if (!automaton_built_in())
		GTEST_SKIP() << "built without the automaton";
	std::mt19937 random(13);
	write_file(st->paths.store_plist,
	    plist_text(random_lines(random, 400, PORTS), false));
	// An alternation of many names, without a fixed text: RE2 takes it
	// with a budget of several MiB; each thread runs an automaton for
	// lines and one for runs of them beside its expression.
	std::string source;
	for (int i = 0; i < 2000; i++)
		source += (source.empty() ? "(" : "|") + std::string("n")
		    + std::to_string(i * 7919 % 100000) + "x";
	source += "|lib)";
	search_pattern pattern;
	search_pattern_init(&pattern, source.c_str(), 0);
	search_pattern_compile(&pattern);
	ASSERT_NE(pattern.re.fast, nullptr);
	size_t budget = automaton_memory(pattern.re.fast);
	size_t bytes = pattern.bytes;
	search_pattern_free(&pattern);
	ASSERT_GT(budget, AUTOMATON_MEMORY);
	// Room for three expressions, not for three with their automatons.
	size_t bound = 3 * bytes + budget;
	std::string text = "pattern-memory:" + std::to_string(bound);
	setenv("TOLVANE_FAULT_BOUND", text.c_str(), 1);
	search_pattern_init(&pattern, source.c_str(), 0);
	search_pattern_compile(&pattern);
	file_scan fs = {&pattern, st, 0, &hits};
	reset_ports(0);
	scan_part_bytes = 16;
	scan_threads = 8;
	int before = regcomp_calls;
	scan_plist_file(&fs, st->paths.store_plist);
	int copies = regcomp_calls - before + 1;
	scan_part_bytes = saved_part_bytes;
	scan_threads = saved_threads;
	search_pattern_free(&pattern);
	unsetenv("TOLVANE_FAULT_BOUND");
	EXPECT_LT(copies, 3);
	EXPECT_LE(static_cast<size_t>(copies) * (bytes + 2 * budget), bound);
}

TEST_F(PartsScan, APatternWhoseCompilePassesTheBoundIsRefused)
{
	// Within twice the bound as estimated, compiled, and then refused as
	// it holds more than the bound.
	const char *source = "(lib|((s{0,10}){0,10}){0,10}l)s";
	search_pattern pattern;
	search_pattern_init(&pattern, source, 0);
	search_pattern_compile(&pattern);
	size_t bytes = pattern.bytes;
	search_pattern_free(&pattern);
	size_t estimate = pattern_compile_bytes(&pattern.tree);
	ASSERT_LT(estimate / 2 + 1, bytes);
	std::string bound
	    = "pattern-memory:" + std::to_string(estimate / 2 + 1);
	EXPECT_EXIT(
	    {
		    setenv("TOLVANE_FAULT_BOUND", bound.c_str(), 1);
		    search_pattern_init(&pattern, source, 0);
		    search_pattern_compile(&pattern);
	    },
	    testing::ExitedWithCode(65),
	    ": \"\\(lib\\|\\(\\(s\\{0,10\\}\\)\\{0,10\\}\\)\\{0,10\\}l\\)s\": "
	    "pattern "
	    "too large to compile within [0-9]+ MiB\n$");
}
