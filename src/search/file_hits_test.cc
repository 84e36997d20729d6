#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/file_hits.h"
#include "search/scan_fixture.h"
#include "testlib/testlib.h"

// Hits of several ports, interleaved in file order, chained and read back
// through a file far larger than the reader's window.
class FileHits : public testing::Test {
    protected:
	scratch_dir dir;
	std::string text;
	file_hits hits;

	void TearDown() override
	{
		file_hits_free(&hits);
	}
	// Appends name to the file text and returns its offset.
	uint64_t put(const std::string &name)
	{
		uint64_t at = text.size();
		text += name;
		text += '\n';
		return at;
	}
	void open_text()
	{
		std::string path = dir.path + "/plist";
		write_file(path, text);
		hits.fd = open(path.c_str(), O_RDONLY);
		ASSERT_NE(hits.fd, -1);
	}
	std::vector<std::string> names(size_t slot)
	{
		return hit_names(hits, slot);
	}
};

TEST_F(FileHits, EachPortReadsItsOwnNamesInFileOrder)
{
	const std::string filler(300 * 1024, 'x');
	const std::string longest(600 * 1024, 'y');
	struct {
		size_t slot;
		std::string name;
	} const added[] = {
	    {2, "bin/first"},
	    {0, "lib/libz.so"},
	    {2, filler}, // pushes the rest past the first window
	    {0, "share/after/the/window"},
	    {2, longest}, // longer than a window
	    {0, "etc/last"},
	};

	file_hits_start(&hits, 4);
	for (const auto &a : added)
		file_hits_add(&hits, a.slot, put(a.name), a.name.size());
	open_text();
	EXPECT_EQ(names(0),
	    (std::vector<std::string> {
		"lib/libz.so", "share/after/the/window", "etc/last"}));
	EXPECT_EQ(names(2),
	    (std::vector<std::string> {"bin/first", filler, longest}));
	EXPECT_EQ(names(1), std::vector<std::string> {});
	EXPECT_EQ(names(3), std::vector<std::string> {});
	// Beyond the table, as for a search without a file criterion.
	EXPECT_EQ(names(9), std::vector<std::string> {});
}

TEST_F(FileHits, ANameCutShortOfItsLineReadsOnlyItsLength)
{
	file_hits_start(&hits, 1);
	uint64_t at = put(std::string("lib/a\0tail", 10));
	file_hits_add(&hits, 0, at, 5);
	open_text();
	EXPECT_EQ(names(0), std::vector<std::string> {"lib/a"});
}

TEST_F(FileHits, APlistShorterThanAHitEndsWith74)
{
	file_hits_start(&hits, 1);
	file_hits_add(&hits, 0, 4096, 8);
	put("bin/short");
	open_text();
	EXPECT_EXIT(names(0), testing::ExitedWithCode(74), "ferror()");
}
