#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/flavors.h"
#include "update/stored_lookup.h"

// A port table of records with the given paths and names, in that order;
// record i has the id i + 1.
struct table_fixture {
	std::vector<std::string> paths, names;
	std::vector<port_record> records;
	std::vector<port_record *> pointers;
	port_table table {};
	stored_lookup lookup {};

	explicit table_fixture(
	    const std::vector<std::pair<std::string, std::string>> &ports)
	{
		for (const auto &[path, name] : ports) {
			paths.push_back(path);
			names.push_back(name);
		}
		records.resize(ports.size());
		for (size_t i = 0; i < ports.size(); i++) {
			records[i] = port_record {};
			records[i].id = static_cast<uint32_t>(i + 1);
			records[i].path = paths[i].data();
			records[i].name = names[i].data();
			pointers.push_back(&records[i]);
		}
		table.records = pointers.data();
		table.nrecords = pointers.size();
		stored_lookup_build(&lookup, &table);
	}
	~table_fixture()
	{
		stored_lookup_free(&lookup);
	}
	// The id of the record stored_same_package gives, 0 for none.
	uint32_t same(const std::string &path, const std::string &name) const
	{
		port_record *r
		    = stored_same_package(&lookup, path.c_str(), name.c_str());
		return r != nullptr ? r->id : 0;
	}
};

TEST(StoredLookup, FindsTheFirstRecordOfThePathAndPackageInTableOrder)
{
	table_fixture t({
	    {"a/foo", "foo-1.0"},      // 1
	    {"b/bar", "bar-1"},	       // 2
	    {"a/foo", "foo-1.0"},      // 3, a duplicate of 1
	    {"a/foo", "py39-foo-1.0"}, // 4
	    {"a/foo", "foo-0.9"},      // 5
	    {"a/fo", "foo-1.0"},       // 6
	    {"a/foo", "foo-bar-1"},    // 7
	    {"a/foo-x", "foo-1"},      // 8
	    {"a/foo", "py39-foo-2.0"}, // 9
	    {"c/odd", "noversion"},    // 10
	    {"a/foo", "fo-1"},	       // 11
	});
	struct {
		const char *path, *name;
		uint32_t id;
	} cases[] = {
	    // The first of the package, whatever its version: a later record
	    // of the line's own version is not looked at.
	    {"a/foo", "foo-2.0", 1},
	    {"a/foo", "foo-0.9", 1},
	    {"a/foo", "foo-1.0", 1},
	    {"a/foo", "py39-foo-2.0", 4},
	    {"a/foo", "foo-bar-9", 7},
	    {"a/foo", "fo-3", 11},
	    // A name without a version is its whole package.
	    {"a/foo", "foo", 1},
	    {"c/odd", "noversion", 10},
	    {"c/odd", "noversion-1", 10},
	    {"c/odd", "noversio-n", 0},
	    {"a/foo", "py310-foo-1.0", 0},
	    {"a/foo", "f-1", 0},
	    // Paths are whole: neither a prefix nor a longer one.
	    {"a/fo", "foo-1.0", 6},
	    {"a/foo-x", "foo-1.0", 8},
	    {"a/f", "foo-1.0", 0},
	    {"a/foo/", "foo-1.0", 0},
	    {"b/bar", "bar-2", 2},
	    {"z/none", "x-1", 0},
	    {"", "", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.path) + " " + c.name);
		EXPECT_EQ(t.same(c.path, c.name), c.id);
	}
	struct {
		const char *path;
		size_t count;
		uint32_t first; // the one record, where there is one
	} paths[] = {
	    {"a/foo", 7, 0},
	    {"a/fo", 1, 6},
	    {"a/foo-x", 1, 8},
	    {"b/bar", 1, 2},
	    {"a/f", 0, 0},
	    {"z/none", 0, 0},
	};
	for (const auto &p : paths) {
		SCOPED_TRACE(p.path);
		port_record *first = nullptr;
		EXPECT_EQ(stored_at_path(&t.lookup, p.path, &first), p.count);
		if (p.count == 1) {
			ASSERT_NE(first, nullptr);
			EXPECT_EQ(first->id, p.first);
		}
	}
}

TEST(StoredLookup, ManyRecordsSharingPathsGiveTheFirstMatchOfTableOrder)
{
	// Thousands of records on three paths, packages and versions drawn
	// with many duplicates: each lookup gives what a walk of the table in
	// order finds first.
	std::mt19937 random(31);
	const char *const paths[] = {"devel/py-foo", "devel/py-foo-x", "a/b"};
	const char *const packages[]
	    = {"py310-foo", "py311-foo", "foo", "py310-foo-x", "x"};
	auto draw = [&](const char *const *from, size_t n) {
		return std::string(from[random() % n]);
	};
	std::vector<std::pair<std::string, std::string>> ports;
	for (int i = 0; i < 3000; i++)
		ports.push_back({draw(paths, 3),
		    draw(packages, 5) + "-1." + std::to_string(random() % 3)});
	ports.push_back({"a/b", "lonely"});
	table_fixture t(ports);
	for (const char *path : paths)
		for (const char *package : packages)
			for (const char *version : {"-1.0", "-9", ""}) {
				std::string name
				    = std::string(package) + version;
				uint32_t want = 0;
				for (const auto &r : t.records)
					if (strcmp(r.path, path) == 0
					    && same_package(
						r.name, name.c_str())) {
						want = r.id;
						break;
					}
				SCOPED_TRACE(std::string(path) + " " + name);
				EXPECT_EQ(t.same(path, name), want);
			}
	EXPECT_EQ(t.same("a/b", "lonely-2"), 3001u);
}

TEST(StoredLookup, AnEmptyTableFindsNothing)
{
	table_fixture t({});
	port_record *first = nullptr;
	EXPECT_EQ(stored_at_path(&t.lookup, "a/foo", &first), 0u);
	EXPECT_EQ(first, nullptr);
	EXPECT_EQ(t.same("a/foo", "foo-1"), 0u);
}
