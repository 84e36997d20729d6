/*
 * Checks loading and lookup of the flavors table on texts put in a temporary file: lines in and
 * out of order, empty lines, no file, an empty one and a line without a bar.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "store/flavor_file.h"

// Loads text as a flavors file.
static void
load_text(flavor_table *table, const std::string &text)
{
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	ASSERT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
	ASSERT_EQ(fflush(file), 0);
	// The duplicate keeps the file open past fclose but shares its offset, which the write left at
	// the end; without the lseek the load would read nothing.
	int fd = dup(fileno(file));
	fclose(file);
	ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
	flavor_table_load(
	    table, &fd, static_cast<off_t>(text.size()), "flavors");
	EXPECT_EQ(fd, -1);
}

TEST(FlavorTable, FindsEachPortsFlavorAndNoneForTheOthers)
{
	struct {
		const char *what;
		std::string text;
	} cases[] = {
	    {"in id order", "2|py311\n7|aarch64\n10|nox11\n"},
	    {"out of order, no last newline", "10|nox11\n2|py311\n7|aarch64"},
	    {"with empty lines", "\n2|py311\n\n7|aarch64\n10|nox11\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		flavor_table table;
		load_text(&table, c.text);
		EXPECT_TRUE(table.known);
		EXPECT_STREQ(flavor_table_find(&table, 2), "py311");
		EXPECT_STREQ(flavor_table_find(&table, 7), "aarch64");
		EXPECT_STREQ(flavor_table_find(&table, 10), "nox11");
		// Ids below, between and above the stored ones, so that the lookup misses at both ends and
		// in the gaps.
		for (uint32_t id : {0u, 1u, 3u, 8u, 11u})
			EXPECT_EQ(flavor_table_find(&table, id), nullptr);
		flavor_table_free(&table);
	}
}

TEST(FlavorTable, AStoreWithoutTheFileHasNoFlavors)
{
	flavor_table table;
	int fd = -1;
	flavor_table_load(&table, &fd, 0, "flavors");
	EXPECT_FALSE(table.known);
	EXPECT_EQ(flavor_table_find(&table, 1), nullptr);
	flavor_table_free(&table);

	// An empty file differs from none at all only in known.
	load_text(&table, "");
	EXPECT_TRUE(table.known);
	EXPECT_EQ(flavor_table_find(&table, 1), nullptr);
	flavor_table_free(&table);
}

TEST(FlavorTableDeath, ALineWithoutABarIsDamage)
{
	flavor_table table;
	EXPECT_EXIT(load_text(&table, "1|a\n2b\n"), testing::ExitedWithCode(65),
	    "corrupted datafile: flavors: ``\\|'' not found on line 2\n");
}
