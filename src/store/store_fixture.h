// Helpers of the unit tests on a store: a store under a scratch directory,
// ports written into a new one, and records and file lists as vectors.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/port_record.h"
#include "store/store.h"
#include "store/store_write.h"
#include "support/string_list.h"
#include "testlib/testlib.h"

// The thirteen members in INDEX order, as the parser fills them.
inline std::vector<std::string>
index_fields(const port_record &r)
{
	return {r.name, r.path, r.prefix, r.comment, r.descr, r.maint,
	    r.categories, r.bdep, r.rdep, r.www, r.edep, r.pdep, r.fdep};
}

// The strings of a file list.
inline std::vector<std::string>
list_strings(const string_list &list)
{
	return std::vector<std::string>(
	    list.strings, list.strings + list.nstrings);
}

// A new store whose paths lie under dir/db, for 14.1-RELEASE on amd64.
inline store *
scratch_store(const scratch_dir &dir)
{
	store *st = nullptr;
	store_alloc(&st);
	store_paths_build_from(
	    &st->paths, (dir / "db").c_str(), "14.1-RELEASE", "amd64");
	return st;
}

// Writes the port with the given id, INDEX line and files into the new
// store that st has open.
inline void
write_port(store *st, uint32_t id, const std::string &line,
    const std::vector<std::string> &files)
{
	std::string text = line;
	port_record r {};
	r.id = id;
	r.line = text.data();
	parse_index_line(&r);
	string_list_init(&r.files, 1);
	for (const auto &f : files)
		string_list_add(&r.files, f.c_str(), f.size() + 1);
	store_write_port(st, &r);
	string_list_free(&r.files);
}

// A store under a scratch directory; the files of a new store left open by
// a test are closed when it ends.
class ScratchStore : public testing::Test {
    protected:
	scratch_dir dir;
	store *st = nullptr;

	void SetUp() override
	{
		st = scratch_store(dir);
	}

	void TearDown() override
	{
		if (st->index_out != nullptr)
			fclose(st->index_out);
		if (st->plist_out != nullptr)
			fclose(st->plist_out);
		store_free(st);
	}
};
