#include <sys/stat.h>

#include <fcntl.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "store/index_source.h"
#include "testlib/testlib.h"

// A store directory's record of its INDEX read back: newer only for an
// INDEX modified after the time recorded, and nothing from a record that
// is missing or damaged.
TEST(IndexSource, NewerOnlyForAChangedIndexAndAWholeRecord)
{
	scratch_dir dir;
	const std::string index = dir / "INDEX-14";
	write_file(index, "");
	struct timespec times[2] = {{1700000000, 500}, {1700000000, 500}};
	ASSERT_EQ(utimensat(AT_FDCWD, index.c_str(), times, 0), 0);
	struct {
		const char *name;
		std::string record; // the file source; empty: none
		bool newer;
	} cases[] = {
	    {"no record", "", false},
	    {"same time", index + "\n1700000000 500\n", false},
	    {"read later", index + "\n1700000001 0\n", false},
	    {"read before, by seconds", index + "\n1699999999 900\n", true},
	    {"read before, by nanoseconds", index + "\n1700000000 499\n", true},
	    {"INDEX gone", dir / "gone" + "\n1 0\n", false},
	    {"no time", index + "\n", false},
	    {"no newline", index, false},
	    {"bad time", index + "\nyesterday\n", false},
	    {"empty path", "\n1 0\n", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string store = dir / c.name;
		write_file(store + "/index", "");
		if (!c.record.empty())
			write_file(store + "/source", c.record);
		char path[STORE_PATH_SIZE] = "unchanged";
		EXPECT_EQ(index_source_newer(
			      (store + "/source").c_str(), path, sizeof(path)),
		    c.newer);
		EXPECT_EQ(std::string(path), c.newer ? index : "unchanged");
	}
	// A path longer than the caller's buffer is not cut.
	std::string store = dir / "long";
	write_file(store + "/source", index + "\n1 0\n");
	char small[8] = "x";
	EXPECT_FALSE(index_source_newer(
	    (store + "/source").c_str(), small, sizeof(small)));
}
