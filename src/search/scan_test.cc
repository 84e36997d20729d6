#include <regex.h>
#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pattern/pattern.h"
#include "search/file_scan.h"
#include "search/match.h"
#include "search/scan.h"
#include "search/scan_fixture.h"
#include "store/load.h"
#include "store/store_fixture.h"
#include "testlib/messages.h"
#include "testlib/pieces.h"
#include "testlib/testlib.h"

TEST(FixedText, FindsTheFirstOccurrenceInEitherCaseOnlyWhenFolded)
{
	fixed_text exact, folded;
	fixed_text_extract(&exact, "desktop", 0);
	fixed_text_extract(&folded, "desktop", 1);
	// Long enough for the 16-byte steps, with the text across a step and
	// in the tail.
	std::string hay = std::string(40, 'x') + "DeskTop"
	    + std::string(30, 'y') + "desktop" + "xx";
	const char *h = hay.data();

	EXPECT_EQ(fixed_text_find(h, hay.size(), &exact), h + 77);
	EXPECT_EQ(fixed_text_find(h, hay.size(), &folded), h + 40);
	EXPECT_EQ(fixed_text_find(h + 41, hay.size() - 41, &folded), h + 77);
	EXPECT_EQ(fixed_text_find(h, 83, &exact), nullptr);
	// Folding is for letters only: "@" is not "`", "[" is not "{".
	fixed_text signs;
	fixed_text_extract(&signs, "a@\\[", 1);
	const char *marks = "A`[A@{a@[";
	EXPECT_EQ(fixed_text_find(marks, strlen(marks), &signs), marks + 6);
}

// Pieces of generated file names: the texts the patterns look for in
// several letter cases, bytes above 127, "|" and the characters that are
// special in a pattern.
static const char *const NAME_PIECES[] = {"lib", "ssl", "LibSSL", "README",
    "readme", "ReadMe", ".desktop", "DESKTOP", "/", "usr/local/", "share/",
    "bin/", "ls", "LS", "Ls", "|", "a", "b", "x", "Z", "k", "K", "0", "1",
    "2023", "9", ".so.6", ".py", "$", ".", "-", "_", " ", "(", ")", "[", "]",
    "*", "+", "?", "{", "}", "\\", "^", "\xe9", "caf\xc3\xa9", "\xff"};

// Pieces of generated patterns: literals, escapes, anchors, bracket
// expressions, groups, alternation and repetition, bytes above 127.
static const char *const PATTERN_PIECES[] = {"lib", "ssl", "readme", "README",
    "desktop", "ls", "a", "x", "k", "so", "py", "2023", "Lib", "caf\xc3\xa9",
    "\xe9", "/", "-", "_", " ", "\\.", "\\$", "\\|", "\\(", "\\)", "\\[", "\\*",
    "\\+", "\\?", "\\{", "\\^", "\\\\", ".", "^", "$", ".*", "[a-z]", "[0-9]",
    "[[:digit:]]", "[^/]", "[]a]", "[A-Z]+", "(lib|ssl)", "(a|b)*", "(^|/)",
    "x|y", "|", "*", "+", "?", "{2}", "{1,3}", "{2,}"};

// Returns a file name of up to seven pieces, now and then cut by a NUL.
static std::string
random_file(std::mt19937 &random)
{
	std::string file;

	for (unsigned n = random() % 8; n > 0; n--)
		file += pick(random, NAME_PIECES);
	if (random() % 40 == 0)
		file.insert(random() % (file.size() + 1), 1, '\0');
	return file;
}

// Returns a pattern of one to four pieces; some do not compile.
static std::string
random_pattern(std::mt19937 &random)
{
	std::string pattern;

	for (unsigned n = 1 + random() % 4; n > 0; n--)
		pattern += pick(random, PATTERN_PIECES);
	return pattern;
}

// Returns 1 when line, cut at its first NUL as the reader delivers it,
// matches re.
static int
plain_match(const regex_t *re, const std::string &line)
{
	return regexec(re, line.c_str(), 0, nullptr, 0) == 0;
}

TEST(FixedText, EveryMatchHoldsTheFixedText)
{
	std::mt19937 random(4535279);
	std::vector<std::string> lines;
	for (int i = 0; i < 200; i++)
		lines.push_back(random_file(random));

	int analysed = 0;
	for (int n = 0; n < 3000; n++) {
		std::string pattern = random_pattern(random);
		int icase = n % 2;
		regex_t re;
		if (regcomp(&re, pattern.c_str(),
			REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0))
		    != 0)
			continue;
		fixed_text text;
		fixed_text_extract(&text, pattern.c_str(), icase);
		analysed += text.length > 0;
		for (const std::string &line : lines) {
			const char *cut = line.c_str();
			if (text.length == 0 || !plain_match(&re, line))
				continue;
			EXPECT_NE(
			    fixed_text_find(cut, strlen(cut), &text), nullptr)
			    << "pattern \"" << pattern << "\" icase " << icase
			    << " line \"" << cut << "\"";
		}
		regfree(&re);
	}
	// The generator must reach the fast path often enough to test it.
	EXPECT_GT(analysed, 1000);
}

TEST(FixedText, AWholeTextMatchesWhereverALineHoldsIt)
{
	// What a pattern marked whole promises: a line matches exactly when
	// it holds the text, and a match begins at the first place found.
	std::mt19937 random(7702113);
	std::vector<std::string> lines;
	for (int i = 0; i < 200; i++)
		lines.push_back(random_file(random));

	int wholes = 0, held = 0;
	for (int n = 0; n < 3000; n++) {
		std::string pattern = random_pattern(random);
		int icase = n % 2;
		fixed_text text;
		fixed_text_extract(&text, pattern.c_str(), icase);
		regex_t re;
		if (!text.whole
		    || regcomp(&re, pattern.c_str(),
			   REG_EXTENDED | (icase ? REG_ICASE : 0))
			!= 0)
			continue;
		wholes++;
		for (const std::string &line : lines) {
			const char *cut = line.c_str();
			const char *place
			    = fixed_text_find(cut, strlen(cut), &text);
			regmatch_t m;
			SCOPED_TRACE("pattern \"" + pattern + "\" icase "
			    + std::to_string(icase) + " line \"" + cut + "\"");
			ASSERT_EQ(
			    regexec(&re, cut, 1, &m, 0) == 0, place != nullptr);
			if (place == nullptr)
				continue;
			held++;
			EXPECT_EQ(m.rm_so, place - cut);
			EXPECT_EQ(m.rm_eo - m.rm_so,
			    static_cast<regoff_t>(text.length));
		}
		regfree(&re);
	}
	EXPECT_GT(wholes, 300);
	EXPECT_GT(held, 1000);
}

TEST(FixedText, FindAgreesWithLookingAtEveryPlace)
{
	for_each_vector_width([] {
		std::mt19937 random(286401322);
		int compared = 0;
		for (int n = 0; n < 3000; n++) {
			std::string hay;
			while (hay.size() < random() % 400)
				hay += pick(random, NAME_PIECES);
			std::string wanted = pick(random, NAME_PIECES);
			if (random() % 2)
				wanted += pick(random, NAME_PIECES);
			int icase = random() % 2;
			fixed_text text;
			text.length = 0;
			// Only texts that are their own fixed text.
			fixed_text_extract(&text, wanted.c_str(), icase);
			if (text.length != wanted.size())
				continue;
			size_t first = std::string::npos;
			for (size_t i = 0; i + wanted.size() <= hay.size();
			     i++) {
				bool same = true;
				for (size_t j = 0; same && j < wanted.size();
				     j++) {
					unsigned char h = hay[i + j],
						      w = wanted[j];
					if (icase)
						h = tolower(h), w = tolower(w);
					same = h == w;
				}
				if (same) {
					first = i;
					break;
				}
			}
			const char *found
			    = fixed_text_find(hay.data(), hay.size(), &text);
			ASSERT_EQ(found == nullptr ? std::string::npos
						   : size_t(found - hay.data()),
			    first)
			    << "\"" << wanted << "\" icase " << icase
			    << " in \"" << hay << "\"";
			compared++;
		}
		EXPECT_GT(compared, 1000);
	});
}

// Ports 1 to PORTS in a store; the fast file scan against plain regexec on
// every line of generated plist files.
class FastScan : public NumberedPorts {
    protected:
	// Every port's collected files, by id.
	std::vector<std::vector<std::string>> collected()
	{
		std::vector<std::vector<std::string>> files(PORTS + 1);
		for (size_t i = 0; i < st->ports.nrecords; i++) {
			const port_record *record = st->ports.records[i];
			if (record->match & CRIT_FILE)
				files[record->id] = hit_names(hits, i);
		}
		return files;
	}
};

TEST_F(FastScan, CollectsExactlyWhatRegexecOnEveryLineCollects)
{
	std::mt19937 random(34422);
	// Lines of one port follow each other, as an update stores them;
	// now and then an id recurs out of order.
	std::vector<std::pair<uint32_t, std::string>> lines;
	uint32_t id = 1;
	while (lines.size() < 2600) {
		if (random() % 30 == 0)
			id = 1 + random() % PORTS;
		lines.emplace_back(id, random_file(random));
	}
	// One line longer than a block of the reader, cut short by a NUL
	// (regexec on all of it would be slow).
	std::string big = "libssl.so.6" + std::string(1, '\0')
	    + std::string(70000, 'q') + ".desktop";
	lines.insert(lines.begin() + 1300, {5, big});
	lines.emplace_back(7, "");

	std::string plist;
	for (const auto &[line_id, file] : lines)
		plist += std::to_string(line_id) + "|" + file + "\n";

	std::vector<std::string> patterns = {".*", "", "libssl", "\\.desktop$",
	    "(^|/)ls$", "[0-9]{4}$", "readme", "^bin/", "q{3}libssl"};
	while (patterns.size() < 150)
		patterns.push_back(random_pattern(random));

	int compared = 0, kernels = 0;
	for_each_vector_width([&] {
		kernels++;
		for (size_t n = 0; n < patterns.size(); n++) {
			const std::string &pattern = patterns[n];
			for (int icase = 0; icase < 2; icase++) {
				regex_t re;
				if (regcomp(&re, pattern.c_str(),
					REG_EXTENDED | REG_NOSUB
					    | (icase ? REG_ICASE : 0))
				    != 0)
					continue;
				SCOPED_TRACE("pattern \"" + pattern
				    + "\" icase " + std::to_string(icase));
				uint32_t other = n % 3 == 0 ? CRIT_NAME : 0;
				// Every other run without the last newline.
				bool cut = (n + icase) % 2 == 1;
				std::vector<std::vector<std::string>> expected(
				    PORTS + 1);
				for (const auto &[line_id, file] : lines) {
					if (!plain_match(&re, file))
						continue;
					if (other != 0 && line_id % 3 != 0)
						continue;
					expected[line_id].push_back(
					    file.c_str());
				}

				reset_ports(other);
				write_file(st->paths.store_plist,
				    cut ? plist.substr(0, plist.size() - 1)
					: plist);
				// The scan's record holds the expression
				// compiled here.
				search_pattern compiled;
				search_pattern_init(
				    &compiled, pattern.c_str(), icase);
				search_pattern_compile(&compiled);
				file_scan scan = {&compiled, st, other, &hits};
				EXPECT_EQ(scan_plist_file(
					      &scan, st->paths.store_plist),
				    lines.size());
				EXPECT_EQ(collected(), expected);
				search_pattern_free(&compiled);
				regfree(&re);
				compared++;
			}
		}
	});
	EXPECT_GT(compared, 150 * kernels);
}

TEST_F(FastScan, StretchesWhereMostLinesMatchAndWhereFewDo)
{
	// Without a fixed text, runs of lines are searched while few lines
	// match, and each line is decided where many do: long stretches of
	// both, so that the scan goes from one way to the other and back.
	std::string plist;
	std::vector<std::pair<uint32_t, std::string>> lines;
	for (int i = 0; i < 160000; i++) {
		uint32_t id = 1 + static_cast<uint32_t>(i / 1000) % PORTS;
		bool dense = (i / 40000) % 2 == 0;
		std::string file = dense || i % 700 == 0
		    ? "bin/tool"
			+ std::string(1, static_cast<char>('a' + i % 26))
		    : "lib/libtool.so." + std::to_string(i % 9);
		lines.emplace_back(id, file);
		plist += std::to_string(id) + "|" + file + "\n";
	}
	write_file(st->paths.store_plist, plist);
	for (const char *pattern : {"(^|/)[a-z]+$", "[[:alpha:]]$"}) {
		for (int icase = 0; icase < 2; icase++) {
			SCOPED_TRACE(std::string(pattern) + " icase "
			    + std::to_string(icase));
			regex_t re;
			ASSERT_EQ(regcomp(&re, pattern,
				      REG_EXTENDED | REG_NOSUB
					  | (icase ? REG_ICASE : 0)),
			    0);
			std::vector<std::vector<std::string>> expected(
			    PORTS + 1);
			for (const auto &[line_id, file] : lines) {
				if (plain_match(&re, file))
					expected[line_id].push_back(file);
			}
			reset_ports(0);
			search_pattern compiled;
			search_pattern_init(&compiled, pattern, icase);
			search_pattern_compile(&compiled);
			file_scan scan = {&compiled, st, 0, &hits};
			EXPECT_EQ(scan_plist_file(&scan, st->paths.store_plist),
			    lines.size());
			EXPECT_EQ(collected(), expected);
			search_pattern_free(&compiled);
			regfree(&re);
		}
	}
}

TEST_F(FastScan, EveryLineIsCheckedWhateverThePatternSkips)
{
	// 3000 sound lines fill more than one block of the reader.
	std::string sound;
	for (int i = 0; i < 3000; i++)
		sound += "3|share/doc/p3/file" + std::to_string(i) + "\n";
	const std::string nul_before_bar = with_nuls("12\0|libssl\n");
	struct {
		const char *name;
		std::string plist;
		const char *message;
	} cases[] = {
	    {"no bar", sound + "2 share/nothing\n" + sound,
		"not found on line 3001\n"},
	    {"bar after a NUL", sound + nul_before_bar,
		"not found on line 3001\n"},
	    {"unterminated last line", sound + "2 libssl",
		"not found on line 3001\n"},
	    {"empty line", "1|a\n\n1|libssl\n", "not found on line 2\n"},
	    {"id missing from the index", sound + "99|lib/libssl.so\n",
		"port with id 99 exists in plist file but not found"},
	};
	for (const char *pattern : {"libssl", "\\.so$", ".*", "[a-z]"}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(pattern) + ": " + c.name);
			// A missing id goes unnoticed when the line does not
			// match.
			if (strcmp(pattern, "\\.so$") == 0
			    && strstr(c.name, "missing") == nullptr)
				continue;
			write_file(st->paths.store_plist, c.plist);
			regex_t re;
			ASSERT_EQ(
			    regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB), 0);
			search_pattern compiled;
			search_pattern_init(&compiled, pattern, 0);
			search_pattern_compile(&compiled);
			file_scan scan = {&compiled, st, 0, &hits};
			EXPECT_EXIT(
			    {
				    scan_plist_file(
					&scan, st->paths.store_plist);
				    exit(0);
			    },
			    testing::ExitedWithCode(65), c.message);
			search_pattern_free(&compiled);
			regfree(&re);
		}
	}
}

// Returns 1 when every line of the run opens with digits and a "|", the
// plain way.
static int
plain_open_with_ids(const std::string &run)
{
	size_t at = 0;

	while (at < run.size()) {
		while (run[at] >= '0' && run[at] <= '9')
			at++;
		if (run[at] != '|')
			return 0;
		at = run.find('\n', at) + 1;
	}
	return 1;
}

// Checks lines_open_with_ids on generated runs against looking at each line.
static void
lines_agree_with_each_line()
{
	static const char FILLER[] = "ab|9\xe9\0\xff/";
	std::mt19937 random(1700);
	int sound = 0;

	for (int n = 0; n < 4000; n++) {
		std::string run;
		size_t lines = 1 + random() % 12;
		for (size_t i = 0; i < lines; i++) {
			// Ids long enough to cross the 64-byte windows.
			run.append(random() % 70, static_cast<char>('0' + i));
			unsigned kind = random() % 16;
			run += kind == 0 ? std::string(1, '\0')
			    : kind == 1	 ? std::string("x|")
			    : kind == 2	 ? std::string()
					 : std::string("|");
			for (unsigned f = random() % 90; f > 0; f--)
				run += FILLER[random() % (sizeof(FILLER) - 1)];
			run += '\n';
		}
		SCOPED_TRACE(testing::PrintToString(run));
		size_t count = 0;
		int expected = plain_open_with_ids(run);
		ASSERT_EQ(lines_open_with_ids(run.data(), run.size(), &count),
		    expected);
		if (expected) {
			EXPECT_EQ(count, lines);
		}
		sound += expected;
	}
	EXPECT_GT(sound, 400);
}

TEST(LinesOpenWithIds, AgreesWithLookingAtEachLine)
{
	for_each_vector_width(lines_agree_with_each_line);
}

// What the three scans give on one input with the kernel in use.
struct scan_answers {
	long found;	    // fixed_text_find's place, -1 for none
	long found_checked; // fixed_text_find_checked's place
	size_t lines;
	int sound;
	int ids; // lines_open_with_ids
	size_t id_lines;
};

// Runs the three scans on hay with the fixed text of wanted.
static scan_answers
scan_all(const std::string &hay, const fixed_text &text)
{
	scan_answers got = {};
	lines_checked checked = {~size_t(0), -1};
	checked_find find = {&text, &checked};
	const char *h = hay.data();

	const char *place = fixed_text_find(h, hay.size(), &text);
	got.found = place == nullptr ? -1 : place - h;
	place = fixed_text_find_checked(h, hay.size(), &find);
	got.found_checked = place == nullptr ? -1 : place - h;
	got.lines = checked.lines;
	got.sound = checked.sound;
	got.id_lines = ~size_t(0);
	got.ids = lines_open_with_ids(h, hay.size(), &got.id_lines);
	return got;
}

TEST(ScanKernels, EachVectorKernelAgreesWithThePortableScan)
{
	// Plist-like runs long enough for the finder's widest look ahead
	// (64 windows of 64 bytes), with lines that lack a "|", NULs, ids
	// that are not digits, texts in other cases and runs cut anywhere.
	static const char *const LINE_PIECES[] = {"lib", "ssl", "LibSSL",
	    "README", "readme", ".desktop", "/", "share/", "bin/", "ls", "|",
	    "a", "x", "Z", "0", "7", "\xe9", "\xff", " ", "-", "\\"};
	std::mt19937 random(20231);
	int compared = 0;

	for (int n = 0; n < 1500; n++) {
		std::string hay;
		size_t size
		    = random() % 4 == 0 ? random() % 9000 : random() % 300;
		while (hay.size() < size) {
			unsigned kind = random() % 40;
			if (kind != 0)
				hay += std::to_string(random() % 400);
			if (kind != 1)
				hay += "|";
			for (unsigned k = random() % 8; k > 0; k--)
				hay += pick(random, LINE_PIECES);
			if (kind == 2)
				hay += '\0';
			hay += '\n';
		}
		if (random() % 3 == 0)
			hay.resize(random() % (hay.size() + 1));
		std::string wanted = pick(random, LINE_PIECES);
		if (random() % 2)
			wanted += pick(random, LINE_PIECES);
		fixed_text text;
		fixed_text_extract(&text, wanted.c_str(), random() % 2);
		if (text.length == 0)
			continue;
		SCOPED_TRACE(
		    "\"" + wanted + "\" in " + testing::PrintToString(hay));

		scan_kernel_use(SCAN_PORTABLE);
		const scan_answers reference = scan_all(hay, text);
		const bool has_nul = hay.find('\0') != std::string::npos;
		for (int k = SCAN_PORTABLE + 1; k < SCAN_KERNELS; k++) {
			scan_kernel kernel = static_cast<scan_kernel>(k);
			if (!scan_kernel_available(kernel))
				continue;
			SCOPED_TRACE(scan_kernel_name(kernel));
			scan_kernel_use(kernel);
			const scan_answers got = scan_all(hay, text);
			EXPECT_EQ(got.found, reference.found);
			EXPECT_EQ(got.found_checked, reference.found_checked);
			EXPECT_EQ(got.lines, reference.lines);
			// A vector kernel looks for NULs a window at a time,
			// past the place it finds: it may say it cannot tell
			// where a NUL follows.
			if (!has_nul || !reference.sound) {
				EXPECT_EQ(got.sound, reference.sound);
			}
			EXPECT_EQ(got.ids, reference.ids);
			if (reference.ids) {
				EXPECT_EQ(got.id_lines, reference.id_lines);
			}
			compared++;
		}
		scan_kernel_use(SCAN_KERNELS);
		// The portable scan on its own: the place is the first
		// occurrence, and it finds the same through either finder.
		EXPECT_EQ(reference.found, reference.found_checked);
	}
	// Where there is no vector kernel, the portable scan stands alone.
	if (scan_kernel_best() != SCAN_PORTABLE) {
		EXPECT_GT(compared, 1000);
	}
}
