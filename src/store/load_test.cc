#include <sys/stat.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "store/commit.h"
#include "store/load.h"
#include "store/plist_copy.h"
#include "store/port_record.h"
#include "store/store.h"
#include "store/store_fixture.h"
#include "testlib/messages.h"
#include "testlib/testlib.h"

// A store under a scratch directory whose files the tests lay down, load
// and look up.
class StoreLoad : public ScratchStore {
    protected:
	bool tables = false;

	void TearDown() override
	{
		if (tables)
			store_free_tables(st);
		else
			store_free_ports(st);
		ScratchStore::TearDown();
	}

	// Lays down the live store's two files.
	void put(const std::string &index, const std::string &plist = "")
	{
		write_file(st->paths.store_index, index);
		write_file(st->paths.store_plist, plist);
	}

	void load_tables()
	{
		store_load_tables_at(st);
		tables = true;
	}

	// The ids and names of the loaded records, in table order.
	std::vector<std::pair<uint32_t, std::string>> records()
	{
		std::vector<std::pair<uint32_t, std::string>> out;
		port_table *t = store_ports(st);
		for (size_t i = 0; i < t->nrecords; i++)
			out.emplace_back(
			    t->records[i]->id, t->records[i]->name);
		return out;
	}

	// The files that store_collect_files gives for id.
	std::vector<std::string> collect(uint32_t id)
	{
		port_record r {};
		r.id = id;
		string_list_init(&r.files, 2);
		store_collect_files(st, &r);
		std::vector<std::string> files = list_strings(r.files);
		string_list_free(&r.files);
		return files;
	}

	// The name of the record store_find_port gives for path, "-" for none.
	std::string find(const std::string &path)
	{
		port_record *found = nullptr;
		if (store_find_port(st, path.c_str(), &found) != 0) {
			EXPECT_EQ(found, nullptr);
			return "-";
		}
		return found->name;
	}
};

TEST_F(StoreLoad, GivesBackWhatAnUpdateWrote)
{
	const struct {
		uint32_t id;
		std::string line;
		std::vector<std::string> files;
	} ports[] = {
	    {1, "n-1.0|/p|/usr/local|a comment|/p/descr|m|cat|b|r|w|e|pa|f",
		{"a", "b/c"}},
	    {2, "e-2|/e|||||||||||", {}},
	    {3, index_line("long-1", "/usr/ports/" + std::string(189, 'l')),
		{"x|y", "bin/z", "", "bin/a"}},
	    {4294967295u, index_line("last-1", "/q"), {"share/q"}},
	};
	store_open_new_at(st);
	for (const auto &p : ports)
		write_port(st, p.id, p.line, p.files);
	store_commit(st);

	load_tables();
	port_table *t = store_ports(st);
	ASSERT_EQ(t->nrecords, std::size(ports));
	for (size_t i = 0; i < t->nrecords; i++) {
		const auto &p = ports[i];
		port_record *r = t->records[i];
		SCOPED_TRACE(p.line);
		EXPECT_EQ(r->id, p.id);
		// An update looks ports up by path and compares names; the
		// other fields are cut from the file when they are wanted.
		EXPECT_FALSE(port_record_parsed(r));
		EXPECT_EQ(r->name, split_line(p.line)[0]);
		EXPECT_EQ(r->path, split_line(p.line)[1]);
		store_parse_port(st, r);
		EXPECT_EQ(index_fields(*r), split_line(p.line));
		EXPECT_EQ(r->match, 0u);
		EXPECT_EQ(r->files.strings, nullptr);
		EXPECT_EQ(collect(p.id), p.files);
		EXPECT_EQ(find(r->path), r->name);
	}
}

TEST_F(StoreLoad, SortsRecordsByUnsignedIdKeepingLineOrder)
{
	static const struct {
		std::vector<std::pair<std::string, std::string>> lines;
		std::vector<std::pair<uint32_t, std::string>> sorted;
	} cases[] = {
	    {{{"3", "c"}, {"1", "a"}, {"2", "b"}},
		{{1, "a"}, {2, "b"}, {3, "c"}}},
	    {{{"4294967295", "max"}, {"7", "seven"}, {"2147483648", "half"},
		 {"0", "zero"}},
		{{0, "zero"}, {7, "seven"}, {2147483648u, "half"},
		    {4294967295u, "max"}}},
	    {{{"5", "first"}, {"2", "two"}, {"5", "second"}, {"5", "third"}},
		{{2, "two"}, {5, "first"}, {5, "second"}, {5, "third"}}},
	    // An id without digits reads as 0.
	    {{{"9", "nine"}, {"abc", "letters"}, {"", "none"}},
		{{0, "letters"}, {0, "none"}, {9, "nine"}}},
	};
	for (const auto &c : cases) {
		std::string index;
		for (const auto &[id, name] : c.lines)
			index += id + "|" + index_line(name, "/" + name) + "\n";
		SCOPED_TRACE(index);
		put(index);
		store_load_ports(st);
		EXPECT_EQ(records(), c.sorted);
		store_free_ports(st);
	}
}

TEST_F(StoreLoad, SkipsEmptyLines)
{
	put("\n\n2|" + index_line("b", "/b") + "\n\n1|" + index_line("a", "/a"),
	    "\n1|x\n\n2|y\n\n\n1|z");
	load_tables();
	EXPECT_EQ(records(),
	    (std::vector<std::pair<uint32_t, std::string>> {
		{1, "a"}, {2, "b"}}));
	store_parse_port(st, st->ports.records[0]);
	EXPECT_STREQ(st->ports.records[0]->fdep, "f");
	EXPECT_EQ(st->plist->nentries, 3u);
	EXPECT_EQ(collect(1), (std::vector<std::string> {"x", "z"}));
	EXPECT_EQ(collect(2), (std::vector<std::string> {"y"}));
}

TEST_F(StoreLoad, ReadsAnUnterminatedLastLineOfEachFile)
{
	put("2|" + index_line("b", "/b") + "\n1|" + index_line("a", "/a"),
	    "1|x\n2|y");
	load_tables();
	EXPECT_EQ(records(),
	    (std::vector<std::pair<uint32_t, std::string>> {
		{1, "a"}, {2, "b"}}));
	EXPECT_EQ(collect(1), (std::vector<std::string> {"x"}));
	EXPECT_EQ(collect(2), (std::vector<std::string> {"y"}));
}

TEST_F(StoreLoad, ReadsEveryLineBehindANul)
{
	// A line holding a NUL ends at it, as the line reader cuts it; the
	// lines behind it load whole.
	put(std::string("3|") + index_line("c", "/c") + "\n2|"
		+ index_line("b", "/b") + with_nuls("\0junk|x\n\0\n1|")
		+ index_line("a", "/a") + "\n",
	    with_nuls("1|x\n1|y\0z|w\n1|v\n2|u\0\n\0t\n2|s\n3|r\0"));
	load_tables();
	EXPECT_EQ(records(),
	    (std::vector<std::pair<uint32_t, std::string>> {
		{1, "a"}, {2, "b"}, {3, "c"}}));
	store_parse_port(st, st->ports.records[1]);
	EXPECT_STREQ(st->ports.records[1]->fdep, "f");
	EXPECT_EQ(st->plist->nentries, 6u);
	EXPECT_EQ(collect(1), (std::vector<std::string> {"x", "y", "v"}));
	EXPECT_EQ(collect(2), (std::vector<std::string> {"u", "s"}));
	EXPECT_EQ(collect(3), (std::vector<std::string> {"r"}));
}

TEST_F(StoreLoad, EmptyFilesGiveEmptyTables)
{
	put("", "");
	load_tables();
	EXPECT_EQ(st->ports.nrecords, 0u);
	EXPECT_EQ(st->plist->nentries, 0u);
	for (const char *path : {"", "/p", "/usr/ports/x"})
		EXPECT_EQ(find(path), "-") << path;
	EXPECT_EQ(collect(1), std::vector<std::string> {});
}

TEST_F(StoreLoad, FindsTheFirstRecordWithThePath)
{
	const std::string long_path = "/usr/ports/" + std::string(189, 'x');
	put("9|" + index_line("dup-9", "/a") + "\n" + "4|"
	    + index_line("dup-4", "/a") + "\n" + "4|"
	    + index_line("dup-4-later", "/a") + "\n" + "2|"
	    + index_line("b", "/b") + "\n" + "6|"
	    + index_line("long", long_path) + "\n" + "3|"
	    + index_line("under-a", "/a/b") + "\n" + "8|"
	    + index_line("long-cut", long_path.substr(0, 127)) + "\n" + "7|"
	    + index_line("blank", "") + "\n");
	store_load_ports(st);
	static const struct {
		std::string path;
		const char *name;
	} cases[] = {
	    {"/a", "dup-4"},
	    {"/b", "b"},
	    {"/a/b", "under-a"},
	    {long_path, "long"},
	    {long_path.substr(0, 127), "long-cut"},
	    {long_path.substr(0, 128), "-"},
	    {"", "blank"},
	    {"/", "-"},
	    {"/A", "-"},
	    {"/a/", "-"},
	    {"/c", "-"},
	    {"~", "-"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(find(c.path), c.name) << c.path;
}

TEST_F(StoreLoad, FindsEveryPortOfALargeTable)
{
	// Ids in shuffled order, so that id order and path order differ.
	std::vector<uint32_t> ids(1000);
	for (size_t i = 0; i < ids.size(); i++)
		ids[i] = static_cast<uint32_t>(i + 1);
	std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
	std::string index;
	for (size_t i = 0; i < ids.size(); i++)
		index += std::to_string(ids[i]) + "|"
		    + index_line("p" + std::to_string(ids[i]),
			"/ports/" + std::to_string(i * 2))
		    + "\n";
	put(index);
	store_load_ports(st);
	for (size_t i = 0; i < ids.size(); i++) {
		ASSERT_EQ(find("/ports/" + std::to_string(i * 2)),
		    "p" + std::to_string(ids[i]));
		ASSERT_EQ(find("/ports/" + std::to_string(i * 2 + 1)), "-");
	}
}

TEST_F(StoreLoad, CollectsAPortsFilesInStoredOrder)
{
	put("", "5|a\n5|b\n5|c\n5|d\n5|e\n");
	load_tables();
	EXPECT_EQ(
	    collect(5), (std::vector<std::string> {"a", "b", "c", "d", "e"}));
}

TEST_F(StoreLoad, CollectsInStoredOrderWhereverTheRunLies)
{
	// Runs of every length with other ports before and after, and lines
	// of the port interleaved with others in the file: wherever a search
	// would first hit the run, the files come in their stored order.
	for (int before = 0; before <= 4; before++) {
		for (int run = 1; run <= 9; run++) {
			for (int after = 0; after <= 4; after++) {
				std::string plist;
				std::vector<std::string> expected;
				for (int i = 0; i < before; i++)
					plist += std::to_string(i + 1) + "|o\n";
				for (int i = 0; i < run; i++) {
					expected.push_back(
					    "f" + std::to_string(i));
					plist += "50|" + expected.back() + "\n";
					if (i % 3 == 1)
						plist += "99|o\n";
				}
				for (int i = 0; i < after; i++)
					plist
					    += std::to_string(60 + i) + "|o\n";
				SCOPED_TRACE(plist);
				put("", plist);
				load_tables();
				ASSERT_EQ(collect(50), expected);
				store_free_tables(st);
				tables = false;
			}
		}
	}
}

TEST_F(StoreLoad, CollectKeepsWhatTheListHolds)
{
	put("", "3|a|b\n3||\n7|x\n");
	load_tables();
	port_record r {};
	r.id = 3;
	string_list_init(&r.files, 1);
	string_list_add(&r.files, "kept", 5);
	store_collect_files(st, &r);
	EXPECT_EQ(list_strings(r.files),
	    (std::vector<std::string> {"kept", "a|b", "|"}));
	// A port without files adds nothing.
	r.id = 5;
	store_collect_files(st, &r);
	EXPECT_EQ(r.files.nstrings, 3u);
	string_list_free(&r.files);
}

TEST_F(StoreLoad, DiesOnADamagedIndexLine)
{
	const std::string good = "1|" + index_line("good-1", "/g") + "\n";
	static const struct {
		std::string line;
		std::string message;
	} cases[] = {
	    {"12\n", errx_form("strchr(): cannot locate | in 12")},
	    {"12", errx_form("strchr(): cannot locate | in 12")},
	    {"5|\n", errx_form("Cannot parse INDEX line for ")},
	    {"5|n-1|/p|x\n", errx_form("Cannot parse INDEX line for n-1")},
	    {"5|n-1|/p|x|c|d|m|cat|b|r|w|e|pa\n",
		errx_form("Cannot parse INDEX line for n-1")},
	    {"5|n-1|/p|x|c|d|m|cat|b|r|w|e|pa|f|g\n",
		errx_form("Cannot parse INDEX line for n-1")},
	    // A NUL cuts the line short of its 13th field.
	    {with_nuls("5|n-1|/p|x|c|d|m|cat|b|r|w|e\0|pa|f\n"),
		errx_form("Cannot parse INDEX line for n-1")},
	    {with_nuls("5|n\0-1|/p|x|c|d|m|cat|b|r|w|e|pa|f\n"),
		errx_form("Cannot parse INDEX line for n")},
	    {with_nuls("12\0|n-1\n"),
		errx_form("strchr(): cannot locate | in 12")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		put(good + c.line);
		EXPECT_EXIT(store_load_ports(st), testing::ExitedWithCode(65),
		    c.message);
	}
}

TEST_F(StoreLoad, DiesOnAPlistLineWithoutSeparator)
{
	static const struct {
		std::string plist;
		unsigned line;
	} cases[] = {
	    {"7\n", 1},
	    {"1|a\n\n2\n3|b\n", 3},
	    {"1|a\n1|b\nlast", 3},
	    // A NUL cuts the line before its "|"; the lines behind count.
	    {with_nuls("1|a\n7\0|x\n2|b\n"), 2},
	    {with_nuls("1|a\0b\n2|c\n\n3\n"), 4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.plist);
		put("", c.plist);
		EXPECT_EXIT(store_load_tables_at(st),
		    testing::ExitedWithCode(65),
		    errx_form(std::string("corrupted datafile: ")
			+ st->paths.store_plist + ": ``|'' not found on line "
			+ std::to_string(c.line)));
	}
}

TEST_F(StoreLoad, DiesWhenAFileIsMissing)
{
	EXPECT_EXIT(store_load_ports(st), testing::ExitedWithCode(66),
	    err_form(std::string("open(): ") + st->paths.store_index));
	write_file(st->paths.store_index, "");
	EXPECT_EXIT(store_load_tables_at(st), testing::ExitedWithCode(66),
	    err_form(std::string("open(): ") + st->paths.store_plist));
}

TEST_F(StoreLoad, WritesStoredFilesAsCollectingThemWould)
{
	// Each plist against every old and new id: the lines written straight
	// from the table are those of the collected list written under the new
	// id, whatever form the stored ids have and wherever the runs lie.
	static const std::string plists[] = {
	    "5|a\n5|b\n5|c\n",
	    "4|x\n5|a\n6|y\n5|b|c\n\n5|\n7|z\n5|last",
	    "05|a\n5|b\n+5|c\n 5|d\n",
	    "5|a\n4294967301|b\n5|c\n",
	    with_nuls("5|a\n5|b\0c\n5|d\n"),
	    "1|o\n2|o\n",
	};
	for (const auto &plist : plists) {
		for (uint32_t old_id : {1u, 4u, 5u, 7u}) {
			for (uint32_t new_id : {old_id, 5u, 12345u}) {
				SCOPED_TRACE(plist + " old "
				    + std::to_string(old_id) + " new "
				    + std::to_string(new_id));
				put("", plist);
				load_tables();
				store_open_new_at(st);
				std::string text = index_line("n-1", "/p");
				port_record r {};
				r.line = text.data();
				parse_index_line(&r);
				r.id = new_id;
				store_write_stored_port(st, &r, old_id);
				store_plist_copy_out(st);
				fflush(st->plist_out);
				std::string direct
				    = read_file(st->paths.new_plist);

				r.id = old_id;
				string_list_init(&r.files, 1);
				store_collect_files(st, &r);
				r.id = new_id;
				store_write_port(st, &r);
				string_list_free(&r.files);
				fflush(st->plist_out);
				EXPECT_EQ(read_file(st->paths.new_plist),
				    direct + direct);
				fflush(st->index_out);
				std::string line = std::to_string(new_id) + "|"
				    + index_line("n-1", "/p") + "\n";
				EXPECT_EQ(read_file(st->paths.new_index),
				    line + line);
				store_commit(st);
				store_free_tables(st);
				tables = false;
			}
		}
	}
}

TEST_F(StoreLoad, WritesAStoreOfStoredPortsAsCollectingThemWould)
{
	// Ports written one after another, in the plist's order or not, under
	// their own ids or others, with a port's own list between them: runs
	// that follow on in the file are copied together, and what the new
	// plist holds is each port's collected files under its new id. Also
	// when the new plist is a pipe, which the kernel does not copy into.
	const std::string plist = with_nuls("1|a\n1|b\n2|c\n3|d\n\n4|e\n05|f\n"
					    "6|g\0cut\n7|h\n8|i\n8|j\n9|last");
	using W = std::vector<std::pair<uint32_t, uint32_t>>; // new id, old
	const struct {
		const char *name;
		W writes;
	} cases[] = {
	    {"in order, own ids",
		W {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7},
		    {8, 8}, {9, 9}}},
	    {"backwards", W {{9, 9}, {8, 8}, {7, 7}, {3, 3}, {2, 2}, {1, 1}}},
	    {"new ids between", W {{1, 1}, {20, 2}, {3, 3}, {4, 4}, {9, 9}}},
	    {"an own list between (id 0)",
		W {{1, 1}, {2, 2}, {0, 0}, {3, 3}, {4, 4}}},
	    {"a port twice", W {{7, 7}, {7, 7}, {8, 8}}},
	};
	for (bool pipe_out : {false, true}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name)
			    + (pipe_out ? ", into a pipe" : ""));
			put("", plist);
			load_tables();
			store_open_new_at(st);
			int fds[2] = {-1, -1};
			if (pipe_out) {
				ASSERT_EQ(pipe(fds), 0);
				fclose(st->plist_out);
				st->plist_out = fdopen(fds[1], "w");
			}
			std::string text = index_line("n-1", "/p");
			std::string expected;
			for (auto [new_id, old_id] : c.writes) {
				port_record r {};
				std::string line = text;
				r.line = line.data();
				parse_index_line(&r);
				r.id = new_id;
				if (old_id == 0) {
					write_port(st, 0, text, {"own"});
					expected += "0|own\n";
					continue;
				}
				store_write_stored_port(st, &r, old_id);
				for (const std::string &file : collect(old_id))
					expected += std::to_string(new_id) + "|"
					    + file + "\n";
			}
			store_plist_copy_out(st);
			fflush(st->plist_out);
			std::string got;
			if (pipe_out) {
				fclose(st->plist_out);
				st->plist_out = nullptr;
				char buf[4096];
				ssize_t n;
				while ((n = read(fds[0], buf, sizeof(buf))) > 0)
					got.append(buf, static_cast<size_t>(n));
				close(fds[0]);
			} else {
				got = read_file(st->paths.new_plist);
			}
			EXPECT_EQ(got, expected);
			if (st->plist_out == nullptr)
				st->plist_out = fopen("/dev/null", "w");
			store_commit(st);
			store_free_tables(st);
			tables = false;
		}
	}
}

TEST_F(StoreLoad, FindsPathsLookedUpInAnyOrder)
{
	// Paths stored in groups of one to three records, looked up in path
	// order, backwards and at random, with absent paths between them:
	// each lookup starts where the last one ended.
	std::vector<std::string> paths;
	std::string index;
	uint32_t id = 1;
	for (int i = 0; i < 300; i++) {
		std::string path = "/p/" + std::to_string(i * 2);
		paths.push_back(path);
		for (int copy = 0; copy <= i % 3; copy++, id++)
			index += std::to_string(id) + "|"
			    + index_line("n" + std::to_string(i) + "-"
				    + std::to_string(copy),
				path)
			    + "\n";
	}
	put(index);
	store_load_ports(st);
	std::vector<int> order(600);
	for (int i = 0; i < 600; i++)
		order[i] = i;
	std::vector<std::vector<int>> orders = {order, order, order};
	std::reverse(orders[1].begin(), orders[1].end());
	std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(3));
	for (const auto &o : orders) {
		for (int i : o) {
			std::string path = "/p/" + std::to_string(i);
			ASSERT_EQ(find(path),
			    i % 2 == 0 ? "n" + std::to_string(i / 2) + "-0"
				       : "-")
			    << path;
		}
	}
}
