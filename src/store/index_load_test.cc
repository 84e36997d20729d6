#include <sys/stat.h>
#include <sys/wait.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <regex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/index_load.h"
#include "store/port_record.h"
#include "store/store.h"
#include "store/store_fixture.h"
#include "testlib/messages.h"
#include "testlib/pieces.h"
#include "testlib/testlib.h"

// The lines of an index text as a load takes them: ended by every newline,
// cut at their first NUL, empty ones left out; in file order.
static std::vector<std::string>
file_lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size()) {
		size_t nl = text.find('\n', start);
		if (nl == std::string::npos)
			nl = text.size();
		std::string line = text.substr(start, nl - start);
		line.resize(strlen(line.c_str()));
		if (!line.empty())
			lines.push_back(line);
		start = nl + 1;
	}
	return lines;
}

// The id strtoul reads from the text before a line's first "|".
static uint32_t
line_id(const std::string &line)
{
	return static_cast<uint32_t>(
	    strtoul(line.substr(0, line.find('|')).c_str(), nullptr, 10));
}

// The thirteen fields of a sound stored index line: what follows its id.
static std::vector<std::string>
line_fields(const std::string &line)
{
	return split_line(line.substr(line.find('|') + 1));
}

// The lines of a sound index text in table order: by id, stable.
static std::vector<std::string>
table_lines(const std::string &text)
{
	std::vector<std::pair<uint32_t, std::string>> keyed;
	for (std::string &line : file_lines(text))
		keyed.emplace_back(line_id(line), std::move(line));
	std::stable_sort(keyed.begin(), keyed.end(),
	    [](const auto &a, const auto &b) { return a.first < b.first; });
	std::vector<std::string> lines;
	for (auto &[id, line] : keyed)
		lines.push_back(std::move(line));
	return lines;
}

// What the loader asks of a filter: which lines it wants cut, and every
// line it was offered, as its bytes. Threads reading parts of the file ask
// the filter side by side. The whole load (store_load_ports) is the rule
// that wants every line without being asked.
static std::mutex offered_lock;
struct keep_rule {
	const char *name;
	index_line_filter keep; // null: none is cut
	std::function<bool(const std::string &)> wants;
	std::vector<std::string> offered;
	bool whole = false;
};

// Loads the index of st under rule; a null rule keeps nothing.
static void
load_with(store *st, keep_rule *rule)
{
	if (rule != nullptr && rule->whole)
		store_load_ports(st);
	else
		store_load_ports_partial(
		    st, rule != nullptr ? rule->keep : nullptr, rule);
}

// An index_line_filter over a keep_rule.
static int
keep_by_rule(const char *line, size_t length, const void *context)
{
	keep_rule *rule
	    = const_cast<keep_rule *>(static_cast<const keep_rule *>(context));
	std::string bytes(line, length);
	{
		std::lock_guard<std::mutex> hold(offered_lock);
		rule->offered.push_back(bytes);
	}
	return rule->wants(bytes) ? 1 : 0;
}

// The filters a load is tried with: the whole load, none, every line, lines
// holding a byte, lines of odd length (which a length off by one would turn
// around).
static std::vector<keep_rule>
keep_rules(char byte)
{
	return {
	    {"the whole load", nullptr,
		[](const std::string &) { return true; }, {}, true},
	    {"none", nullptr, [](const std::string &) { return false; }, {}},
	    {"all", keep_by_rule, [](const std::string &) { return true; }, {}},
	    {"holding a byte", keep_by_rule,
		[byte](const std::string &line) {
			return line.find(byte) != std::string::npos;
		},
		{}},
	    {"odd length", keep_by_rule,
		[](const std::string &line) { return line.size() % 2 == 1; },
		{}},
	};
}

// Returns whether every line in offered is one of lines, each line of
// lines offered once at most.
static bool
all_among(std::vector<std::string> offered, std::vector<std::string> lines)
{
	std::sort(offered.begin(), offered.end());
	std::sort(lines.begin(), lines.end());
	return std::includes(
	    lines.begin(), lines.end(), offered.begin(), offered.end());
}

// How the load cuts the file into parts that threads read side by
// side: parts of part_bytes at least, threads of them at most.
struct part_setting {
	const char *name;
	size_t part_bytes;
	int threads;
};

// The settings the tests try besides the built ones, which leave a small
// file whole: parts cut at every few bytes, so that the cuts fall at every
// kind of place in a line.
static const part_setting small_parts[] = {
    {"2 parts", 1, 2},
    {"parts of 7 bytes or more, 3 threads", 7, 3},
    {"parts of 100 bytes or more, 5 threads", 100, 5},
    {"8 parts", 1, 8},
};

// How a process ended: its exit status (128 + n for signal n) and what it
// wrote to standard error.
struct ending {
	int status;
	std::string err;
	bool operator==(const ending &) const = default;
};

// Runs body in a child process with errno cleared and returns how it ended;
// status 0 when body returns.
static ending
end_of(const std::function<void()> &body)
{
	int fds[2];
	if (pipe(fds) != 0) {
		ADD_FAILURE() << "pipe: " << strerror(errno);
		return {-1, ""};
	}
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fds[1], 2);
		close(fds[0]);
		close(fds[1]);
		errno = 0;
		body();
		_exit(0);
	}
	close(fds[1]);
	std::string err;
	char buffer[4096];
	ssize_t got;
	while ((got = read(fds[0], buffer, sizeof(buffer))) > 0)
		err.append(buffer, static_cast<size_t>(got));
	close(fds[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	return {
	    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
	    err};
}

static std::ostream &
operator<<(std::ostream &out, const ending &e)
{
	return out << "status " << e.status << ", stderr \"" << e.err << "\"";
}

// A store whose index the tests lay down and load under every filter and
// every way of cutting the file into parts, against what the text holds.
class IndexLoad : public testing::Test {
    protected:
	scratch_dir dir;
	store *part = nullptr;
	part_setting built;

	void SetUp() override
	{
		built = {"as built", index_part_bytes, index_threads};
		part = scratch_store(dir);
	}

	void TearDown() override
	{
		set_parts(built);
		store_free_ports(part);
		store_free(part);
	}

	static void set_parts(const part_setting &setting)
	{
		index_part_bytes = setting.part_bytes;
		index_threads = setting.threads;
	}

	// The built setting and the small parts.
	std::vector<part_setting> every_setting() const
	{
		std::vector<part_setting> all = {built};
		all.insert(
		    all.end(), std::begin(small_parts), std::end(small_parts));
		return all;
	}

	void put(const std::string &index)
	{
		write_file(part->paths.store_index, index);
	}

	// Checks the load under rule of the index laid down, whose lines are
	// in_file in file order and lines in table order: a record for each
	// line in table order with the id strtoul reads before its first "|"
	// and the name and path behind it; the fields of exactly the lines the
	// rule wants, as the line holds them; after store_parse_port, in the
	// given order of table places, those fields everywhere, the file list
	// and match word of each record kept.
	void expect_loaded(const std::vector<std::string> &in_file,
	    const std::vector<std::string> &lines, keep_rule &rule,
	    const std::vector<size_t> &parse_order)
	{
		SCOPED_TRACE(rule.name);
		rule.offered.clear();
		store_free_ports(part);
		load_with(part, &rule);
		const port_table &p = part->ports;
		ASSERT_EQ(p.nrecords, lines.size());
		EXPECT_TRUE(all_among(rule.offered, in_file));
		for (size_t i = 0; i < p.nrecords; i++) {
			port_record *r = p.records[i];
			const std::string at = lines[i].substr(0, 200);
			ASSERT_EQ(r->id, line_id(lines[i])) << at;
			bool wanted = (rule.whole || rule.keep != nullptr)
			    && rule.wants(lines[i]);
			ASSERT_EQ(port_record_parsed(r), wanted) << at;
			if (wanted) {
				EXPECT_EQ(
				    index_fields(*r), line_fields(lines[i]))
				    << at;
			} else {
				// The name and path come with every record.
				std::vector<std::string> f
				    = line_fields(lines[i]);
				EXPECT_EQ(r->name, f[0]) << at;
				EXPECT_EQ(r->path, f[1]) << at;
			}
			r->match = 0x5a00 + static_cast<uint32_t>(i);
			string_list_init(&r->files, 1);
			std::string file = "file-" + std::to_string(i);
			string_list_add(
			    &r->files, file.c_str(), file.size() + 1);
		}
		for (size_t i : parse_order)
			store_parse_port(part, p.records[i]);
		for (size_t i = 0; i < p.nrecords; i++) {
			const port_record *r = p.records[i];
			const std::string at = lines[i].substr(0, 200);
			ASSERT_TRUE(port_record_parsed(r)) << at;
			ASSERT_EQ(r->id, line_id(lines[i])) << at;
			ASSERT_EQ(index_fields(*r), line_fields(lines[i]))
			    << at;
			ASSERT_EQ(r->match, 0x5a00 + static_cast<uint32_t>(i))
			    << at;
			ASSERT_EQ(r->files.nstrings, 1u) << at;
			ASSERT_EQ(
			    r->files.strings[0], "file-" + std::to_string(i))
			    << at;
		}
	}

	// Checks text under every part setting given and every filter, the
	// records given their fields first in a shuffled order, up to 500 of
	// them, then all in table order: each place the order goes back to
	// reads the file again, and the table order mostly reads ahead.
	void expect_loaded_every_way(const std::string &text, char byte,
	    std::vector<part_setting> settings)
	{
		put(text);
		const std::vector<std::string> in_file = file_lines(text);
		const std::vector<std::string> lines = table_lines(text);
		size_t n = lines.size();
		std::vector<size_t> order;
		for (size_t i = 0; i < n; i += std::max<size_t>(n / 500, 1))
			order.push_back(i);
		std::shuffle(order.begin(), order.end(),
		    std::mt19937(static_cast<unsigned>(n)));
		for (size_t i = 0; i < n; i++)
			order.push_back(i);
		std::vector<keep_rule> rules = keep_rules(byte);
		for (const part_setting &setting : settings) {
			SCOPED_TRACE(setting.name);
			set_parts(setting);
			for (keep_rule &rule : rules)
				expect_loaded(in_file, lines, rule, order);
		}
	}
};

TEST_F(IndexLoad, GivesWhatTheFileHolds)
{
	const std::string a = index_line("alpha-1", "/a");
	const std::string k = index_line("kappa-2", "/k");
	const std::string big(2 * 1024 * 1024 + 333, 'q');
	const struct {
		const char *what;
		std::string text;
	} cases[] = {
	    {"an empty file", ""},
	    {"empty lines only", "\n\n\n"},
	    {"sorted lines", "1|" + a + "\n2|" + k + "\n3|" + a + "\n"},
	    {"an unterminated last line", "1|" + a + "\n2|" + k},
	    {"empty lines between", "\n2|" + k + "\n\n\n1|" + a + "\n\n"},
	    {"unsorted and duplicate ids",
		"5|" + a + "\n3|" + k + "\n5|" + k + "\n3|" + a + "\n1|" + a
		    + "\n5|" + index_line("last-5", "/l") + "\n"},
	    {"ids written oddly",
		"007|" + a + "\n 5|" + k + "\n+5|" + a + "\n4294967301|" + k
		    + "\n123456789012|" + a + "\n5abc|" + k + "\n|" + a
		    + "\n-1|" + k + "\n999999999|" + a + "\n1000000000|" + k
		    + "\n0000000004|" + a + "\n99999999999999999999999|" + k
		    + "\n"},
	    {"lines holding a NUL",
		"3|" + k + with_nuls("\0|x|y|z\n") + "2|" + a
		    + with_nuls("\0\n\0junk|with|bars\n1|") + k
		    + with_nuls("\0")},
	    {"a line longer than the read block",
		"2|" + a + "\n1|n-1|/p|x|" + big + "|d|m|cat|b|r|w|e|pa|fk\n3|"
		    + k + "\n4|n-4|/p|x|" + big + "z|d|m|cat|b|r|w|e|pa|f"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		expect_loaded_every_way(c.text, 'k', every_setting());
	}
}

// Pieces of generated fields; none holds "|", newline or NUL.
static const char *const FIELD_PIECES[]
    = {"", "py", "Python", "lib", "k", "K", "x", "-", "1.0", "/usr/local",
	"a b", "www", ".", "$", "^", "*", "(", "[", "\xe9", "devel/"};

// Returns n's id written as the index may hold it: plainly, with leading
// zeros, a blank or a sign, too large, with letters behind, or not at all.
static std::string
id_text(std::mt19937 &random, uint32_t n)
{
	std::string plain = std::to_string(n);
	switch (random() % 16) {
	case 0:
		return "00" + plain;
	case 1:
		return " " + plain;
	case 2:
		return "+" + plain;
	case 3:
		return std::to_string(n + 4294967296ull);
	case 4:
		return std::to_string(n + 7000000000000ull);
	case 5:
		return plain + "ab";
	case 6:
		return "";
	case 7:
		return "-" + plain;
	case 8:
		return "99999999999999999999999";
	default:
		return plain;
	}
}

// Returns an index text of up to lines lines: ids of a small range in any
// order, now and then an empty line, a line cut by a NUL with bars behind
// it or a line that a NUL empties, perhaps without a last newline.
static std::string
random_index(std::mt19937 &random, size_t lines)
{
	std::string text;
	for (size_t i = random() % (lines + 1); i > 0; i--) {
		if (random() % 12 == 0)
			text += "\n";
		if (random() % 30 == 0)
			text += with_nuls("\0|a|b|c|d|e|f|g|h|i|j|k|l|m\n");
		text += id_text(random, 1 + random() % 40);
		for (int f = 0; f < INDEX_FIELDS; f++) {
			text += "|";
			if (f == 0)
				text += "p" + std::to_string(i) + "-1";
			for (unsigned n = random() % 4; n > 0; n--)
				text += pick(random, FIELD_PIECES);
		}
		if (random() % 20 == 0)
			text += with_nuls("\0tail|x|y");
		text += "\n";
	}
	if (!text.empty() && random() % 2 == 0)
		text.pop_back();
	return text;
}

TEST_F(IndexLoad, GivesWhatTheFileHoldsForGeneratedIndexes)
{
	std::mt19937 random(90417);
	for (int round = 0; round < 25; round++) {
		std::string text = random_index(random, 40);
		SCOPED_TRACE(text);
		expect_loaded_every_way(text, 'k', every_setting());
	}
}

TEST_F(IndexLoad, GivesWhatTheFileHoldsForALargeIndex)
{
	// Many lines, some of them across the ends of the blocks read and
	// of the parts.
	std::mt19937 random(5501);
	std::string text;
	while (text.size() < 3 * 1024 * 1024 / 2)
		text += random_index(random, 2000) + "\n";
	expect_loaded_every_way(
	    text, 'K', {built, {"parts of 256 KiB, 4 threads", 256 * 1024, 4}});
}

TEST_F(IndexLoad, ThePortsFoundAreGivenTheirFieldsTogether)
{
	// Generated indexes, whose ids are out of file order at places, and
	// one larger than a read of lines together may take.
	std::mt19937 random(7207);
	std::vector<std::string> texts;
	for (int round = 0; round < 12; round++)
		texts.push_back(random_index(random, 60));
	std::string large;
	while (large.size() < 3 * 1024 * 1024)
		large += random_index(random, 2000) + "\n";
	texts.push_back(large);
	constexpr uint32_t FOUND = 0x40;
	for (const std::string &text : texts) {
		SCOPED_TRACE(text.substr(0, 200));
		put(text);
		const std::vector<std::string> lines = table_lines(text);
		store_free_ports(part);
		store_load_ports_partial(part, nullptr, nullptr);
		const port_table &p = part->ports;
		ASSERT_EQ(p.nrecords, lines.size());
		// Runs of neighbours, lone ones, the last one; every line of
		// the large index.
		auto found = [&](size_t i) {
			return &text == &texts.back() || i % 7 < 3
			    || i % 11 == 5 || i + 1 == p.nrecords;
		};
		for (size_t i = 0; i < p.nrecords; i++) {
			port_record *r = p.records[i];
			r->match = found(i) ? FOUND : FOUND | 1;
			string_list_init(&r->files, 1);
			std::string file = "file-" + std::to_string(i);
			string_list_add(
			    &r->files, file.c_str(), file.size() + 1);
		}
		store_parse_matched(part, FOUND);
		for (size_t i = 0; i < p.nrecords; i++) {
			const port_record *r = p.records[i];
			const std::string at = lines[i].substr(0, 200);
			ASSERT_EQ(port_record_parsed(r), found(i)) << at;
			ASSERT_EQ(r->id, line_id(lines[i])) << at;
			if (found(i)) {
				ASSERT_EQ(
				    index_fields(*r), line_fields(lines[i]))
				    << at;
			}
			ASSERT_EQ(r->match, found(i) ? FOUND : FOUND | 1) << at;
			ASSERT_EQ(r->files.nstrings, 1u) << at;
			ASSERT_EQ(
			    r->files.strings[0], "file-" + std::to_string(i))
			    << at;
		}
	}
}

TEST_F(IndexLoad, DiesAtTheFirstDamagedLine)
{
	std::string before, after;
	for (int i = 1; i <= 3; i++) {
		before += std::to_string(i) + "|"
		    + index_line("good-" + std::to_string(i), "/g") + "\n";
		after += std::to_string(i + 10) + "|"
		    + index_line("good-" + std::to_string(i + 10), "/h") + "\n";
	}
	const struct {
		std::string lines;
		std::string message;
	} cases[] = {
	    {"12zz\n", errx_form("strchr(): cannot locate | in 12zz")},
	    {"5|zz-1|/p|x|c|d|m|cat|b|r|w|e|pa\n",
		errx_form("Cannot parse INDEX line for zz-1")},
	    {"5|zz-1|/p|x|c|d|m|cat|b|r|w|e|pa|f|g\n",
		errx_form("Cannot parse INDEX line for zz-1")},
	    // A NUL before the "|", and one that cuts the 13th field off.
	    {with_nuls("12\0|zz-1|/p|x|c|d|m|cat|b|r|w|e|pa|f\n"),
		errx_form("strchr(): cannot locate | in 12")},
	    {with_nuls("5|zz-1|/p|x|c|d|m|cat|b|r|w|e\0|pa|f\n"),
		errx_form("Cannot parse INDEX line for zz-1")},
	    // Of two damaged lines the first is reported, whichever the
	    // filter wants and wherever the parts are cut.
	    {"77\n" + before + "5|zz-9|/p|x|c|d|m|cat|b|r|w|e|pa|f|g\n",
		errx_form("strchr(): cannot locate | in 77")},
	};
	keep_rule filters[] = {
	    {"the whole load", nullptr,
		[](const std::string &) { return true; }, {}, true},
	    {"none", nullptr, [](const std::string &) { return false; }, {}},
	    {"the good lines", keep_by_rule,
		[](const std::string &line) {
			return line.find("good") != std::string::npos;
		},
		{}},
	    {"the damaged line", keep_by_rule,
		[](const std::string &line) {
			return line.find("zz") != std::string::npos;
		},
		{}},
	};
	const part_setting settings[] = {built, small_parts[0], small_parts[3]};
	for (const auto &c : cases) {
		for (int place = 0; place < 4; place++) {
			std::string text = place == 0 ? c.lines + before + after
			    : place == 1	      ? before + c.lines + after
					 : before + after + c.lines;
			// Last, also without its newline.
			if (place == 3)
				text.pop_back();
			SCOPED_TRACE(text);
			put(text);
			for (const part_setting &setting : settings) {
				set_parts(setting);
				for (keep_rule &rule : filters) {
					ending e = end_of(
					    [&] { load_with(part, &rule); });
					EXPECT_EQ(e.status, 65)
					    << setting.name << ", keeping "
					    << rule.name << ": " << e;
					EXPECT_TRUE(std::regex_search(
					    e.err, std::regex(c.message)))
					    << setting.name << ", keeping "
					    << rule.name << ": " << e;
				}
			}
			set_parts(built);
		}
	}
}

TEST_F(IndexLoad, DiesWithoutAFileOrWhenItCannotBeRead)
{
	const std::string open_failed
	    = err_form(std::string("open(): ") + part->paths.store_index);
	EXPECT_EXIT(
	    store_load_ports(part), testing::ExitedWithCode(66), open_failed);
	EXPECT_EXIT(store_load_ports_partial(part, nullptr, nullptr),
	    testing::ExitedWithCode(66), open_failed);
	// A directory opens, but reading it fails.
	std::filesystem::create_directories(part->paths.store_index);
	struct stat sb;
	ASSERT_EQ(stat(part->paths.store_index, &sb), 0);
	if (sb.st_size == 0)
		GTEST_SKIP() << "directories here report no size";
	const std::string read_failed
	    = err_form(std::string("read(): ") + part->paths.store_index);
	for (const part_setting &setting : every_setting()) {
		set_parts(setting);
		EXPECT_EXIT(store_load_ports(part), testing::ExitedWithCode(74),
		    read_failed)
		    << setting.name;
		EXPECT_EXIT(store_load_ports_partial(part, nullptr, nullptr),
		    testing::ExitedWithCode(74), read_failed)
		    << setting.name;
	}
}
