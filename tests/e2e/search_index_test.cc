// The store's search index from the command line: an update writes it, a
// file search reads through it only the blocks of the plist its pattern can
// match in, and prints what the whole scan prints; an index that is missing,
// cut short, damaged or of another plist is left aside for the scan, with the
// same results.
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

static const char INDEXED_MAKE[] = R"sh(*'-V INDEXFILE'*) echo INDEX-14 ;;
*show-plist*) cat "$2/plist" ;;
)sh";

namespace {

class SearchIndex : public FakeTree {
    protected:
	std::string dir = live_store_dir();

	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(INDEXED_MAKE);
	}
	// Four ports of some 2,000 files each, so that the plist spans many
	// blocks; the names the searches look for stand in one port or two.
	void store(const std::string &extra = "") const
	{
		const std::string special[] = {
		    "lib/libssl.so.3\nlib/libcrypto.so.3\n",
		    std::string("bin/ls\nshare/applications/app.desktop\n")
			+ "share/doc/p1/README.md\n",
		    "usr/local/bin/sudo\nbin/sudo\nsbin/vim\nbin/Vim-config\n",
		    "share/doc/p3/ReadMe\nlib/LIBSSL.a\netc/a|b.conf\n",
		};
		std::string lines;
		for (int p = 0; p < 4; p++) {
			std::string list;
			for (int i = 0; i < 2000; i++)
				list += "share/p" + std::to_string(p) + "/file"
				    + std::to_string(i * 7919 % 10007)
				    + ".dat\n";
			list.insert(list.size() / (p + 2), special[p]);
			if (p == 3)
				list += extra;
			std::string d = "misc/p" + std::to_string(p);
			port(d, list);
			lines += index_line("p" + std::to_string(p) + "-1", d)
			    + "\n";
		}
		index(lines);
		ASSERT_EQ(update().status, 0);
	}
	std::string search_file() const
	{
		return dir + "/search";
	}
};

// The searches compared with and without the index.
const std::vector<std::vector<std::string>> SEARCHES = {
    {"-f", "libssl"},
    {"-I", "-f", "libssl"},
    {"-f", "\\.desktop$"},
    {"-I", "-f", "readme"},
    {"-b", "ls"},
    {"-b", "sudo"},
    {"-W", "/usr/local/bin/sudo"},
    {"-W", "bin/sudo"},
    {"-Q", "-f", "a|b.conf"},
    {"-f", "^((/usr(/local)?)?/)?s?bin/vim$"},
    {"-f", "bin/[a-z]+-config$"},
    {"-I", "-f", "bin/[a-z]+-config$"},
    {"-f", "lib(ssl|crypto)\\.so"},
    {"-f", "file1[0-9]{3}\\.dat$"},
    {"-f", "nowhere-at-all"},
    {"-f", "share/p2/file77\\.dat"},
    {"-n", "p1", "-f", "README"},
    {"-n", "p[02]", "-f", "\\.(so|a)(\\.[0-9]+)?$"},
    {"-o", "name,rawfiles", "-f", "libssl"},
    {"-j", "-f", "sudo$"},
};

} // namespace

// Runs the searches, each with its output, status and messages in a result.
#define RUN_ALL(results)                                                       \
	do {                                                                   \
		results.clear();                                               \
		for (const auto &args : SEARCHES)                              \
			results.push_back(tolvane(args));                      \
	} while (0)

static void
expect_same(const std::vector<run_result> &got,
    const std::vector<run_result> &want, const std::string &how)
{
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < got.size(); i++) {
		std::string label = how + ": search " + std::to_string(i);
		EXPECT_EQ(got[i].status, want[i].status) << label;
		EXPECT_EQ(got[i].out, want[i].out) << label;
		EXPECT_EQ(got[i].err, want[i].err) << label;
	}
}

TEST_F(SearchIndex, ResultsAreThoseOfTheWholeScan)
{
	store();
	ASSERT_TRUE(path_exists(search_file()));
	std::vector<run_result> with, without;
	RUN_ALL(with);
	std::string saved = read_file(search_file());
	ASSERT_EQ(unlink(search_file().c_str()), 0);
	RUN_ALL(without);
	expect_same(with, without, "without the index");
	for (const auto &r : without)
		EXPECT_EQ(r.status, r.out.empty() ? 1 : 0) << r.err;

	// A refresh writes it again, the same.
	ASSERT_EQ(update().status, 0);
	EXPECT_EQ(read_file(search_file()), saved);
}

TEST_F(SearchIndex, ADamagedOrStaleIndexIsLeftForTheScan)
{
	// The index of a store of one more file: a plist of another size.
	store("share/p3/late\n");
	const std::string stale = read_file(search_file());
	clear_store_base();
	store();
	const std::string good = read_file(search_file());
	ASSERT_GT(good.size(), 200u);
	std::vector<run_result> want;
	ASSERT_EQ(unlink(search_file().c_str()), 0);
	RUN_ALL(want);

	auto flipped = [&](size_t at) {
		std::string b = good;
		b[at] = static_cast<char>(b[at] ^ 0x10);
		return b;
	};
	const struct {
		const char *what;
		std::string bytes;
	} cases[] = {
	    {"empty", ""},
	    {"cut in its header", good.substr(0, 40)},
	    {"cut in its lists", good.substr(0, good.size() - 10)},
	    {"a byte of its header", flipped(20)},
	    {"a byte of its block table", flipped(120)},
	    {"a byte of its last list", flipped(good.size() - 1)},
	    {"a byte of its trigram table", flipped(good.size() / 2)},
	    {"a byte longer", good + "x"},
	    {"of another plist", stale},
	};
	for (const auto &c : cases) {
		write_file(search_file(), c.bytes);
		std::vector<run_result> got;
		RUN_ALL(got);
		expect_same(got, want, c.what);
	}
}

// The blocks the index names are read and checked, the others not: a line
// damaged in another block is not seen, one in a block read sends the
// search to the whole scan, which reports it as it does without the index.
TEST_F(SearchIndex, OnlyTheBlocksNamedAreRead)
{
	store();
	std::string plist = live("plist");
	size_t last = plist.rfind("\n4|", plist.size() - 2);
	ASSERT_NE(last, std::string::npos);
	std::string damaged = plist;
	damaged[last + 2] = '_';
	const std::string message = "tolvane: corrupted datafile: " + dir
	    + "/plist: ``|'' not found on line "
	    + std::to_string(
		std::count(plist.begin(), plist.begin() + last + 1, '\n') + 1)
	    + "\n";
	const run_result sound = tolvane({"-f", "libssl"});
	ASSERT_EQ(sound.status, 0);
	write_file(dir + "/plist", damaged);

	run_result r = tolvane({"-f", "libssl"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, sound.out);
	for (const char *pattern : {"p3/file[0-9]+\\.dat$", "\\.dat$"}) {
		r = tolvane({"-f", pattern});
		EXPECT_EQ(r.status, 65) << pattern;
		EXPECT_EQ(r.err, message) << pattern;
	}
	ASSERT_EQ(unlink(search_file().c_str()), 0);
	r = tolvane({"-f", "libssl"});
	EXPECT_EQ(r.status, 65);
	EXPECT_EQ(r.err, message);
}

// A name changed in place, the plist's size kept, in a block that a search
// reads after blocks it has found files in: the block does not check out, what
// was found goes, and the whole scan finds what the plist now holds.
TEST_F(SearchIndex, ABlockChangedInPlaceLeavesTheSearchToTheScan)
{
	store();
	std::string plist = live("plist");
	size_t at = plist.find("share/doc/p3/ReadMe\n");
	ASSERT_NE(at, std::string::npos);
	ASSERT_LT(plist.find("share/doc/p1/README.md"), at);
	plist[at + 18] = 'x';
	write_file(dir + "/plist", plist);

	std::vector<run_result> indexed, scanned;
	RUN_ALL(indexed);
	ASSERT_EQ(unlink(search_file().c_str()), 0);
	RUN_ALL(scanned);
	expect_same(indexed, scanned, "a name changed in place");
	const run_result &readme = indexed[3]; // -I -f readme
	EXPECT_NE(readme.out.find("share/doc/p1/README.md"), std::string::npos);
	EXPECT_EQ(readme.out.find("share/doc/p3/"), std::string::npos);
}

// A refresh that writes the live plist and index again byte for byte takes
// the live index's bytes, once they check out, without building it again;
// any other refresh, or a live index that does not check out, writes the
// index a first update of the same tree writes, and the searches stay those
// of the scan.
TEST_F(SearchIndex, ARefreshCarriesTheLiveIndexOverOnlyWhenItServes)
{
	// The index of a plist of the same size but one other byte: taken
	// over as it stands, which shows the refresh did not build it.
	store("share/p3/lateA\n");
	const std::string other = read_file(search_file());
	clear_store_base();
	store("share/p3/lateB\n");
	const std::string fresh = read_file(search_file());
	ASSERT_TRUE(other != fresh);
	ASSERT_EQ(other.size(), fresh.size());
	std::vector<run_result> want;
	RUN_ALL(want);

	ASSERT_EQ(update().status, 0);
	EXPECT_TRUE(read_file(search_file()) == fresh) << "unchanged";
	write_file(search_file(), other);
	ASSERT_EQ(update().status, 0);
	EXPECT_TRUE(read_file(search_file()) == other) << "carried over";

	auto flipped = [&](size_t at) {
		std::string b = fresh;
		b[at] = static_cast<char>(b[at] ^ 0x10);
		return b;
	};
	const struct {
		const char *what;
		std::string bytes;
	} cases[] = {
	    {"missing", ""},
	    {"empty", ""},
	    {"cut in its lists", fresh.substr(0, fresh.size() - 10)},
	    {"a byte of its header", flipped(20)},
	    {"a byte of its last record", flipped(fresh.size() - 1)},
	    {"a byte of a list", flipped(fresh.size() / 2)},
	    {"a byte longer", fresh + "x"},
	};
	for (const auto &c : cases) {
		if (std::string(c.what) == "missing")
			ASSERT_EQ(unlink(search_file().c_str()), 0);
		else
			write_file(search_file(), c.bytes);
		ASSERT_EQ(update().status, 0) << c.what;
		EXPECT_TRUE(read_file(search_file()) == fresh) << c.what;
		std::vector<run_result> got;
		RUN_ALL(got);
		expect_same(got, want, c.what);
	}

	// A port of a new version, with another list: the index of a first
	// update of that tree.
	port("misc/p3", read_file(ports + "/misc/p3/plist") + "etc/new\n");
	std::string lines;
	for (int p = 0; p < 4; p++)
		lines += index_line(
			     "p" + std::to_string(p) + (p == 3 ? "-2" : "-1"),
			     "misc/p" + std::to_string(p))
		    + "\n";
	index(lines);
	ASSERT_EQ(update().status, 0);
	const std::string changed = read_file(search_file());
	ASSERT_NE(live("plist").find("etc/new\n"), std::string::npos);
	clear_store_base();
	ASSERT_EQ(update().status, 0);
	EXPECT_TRUE(changed == read_file(search_file()));
	EXPECT_TRUE(changed != fresh);
}
