// Helpers of the unit tests on the plist scans: a store of numbered ports
// whose plist file the tests write, and the scans run at each vector width.
#pragma once

#include <sys/stat.h>

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/file_scan.h"
#include "search/scan.h"
#include "store/load.h"
#include "store/store.h"
#include "support/options.h"
#include "testlib/testlib.h"

// The name of a scan kernel, for the tests' messages.
inline const char *
scan_kernel_name(scan_kernel kernel)
{
	static const char *const names[] = {"portable", "SSE2", "AVX2", "NEON"};

	return names[kernel];
}

// Runs check with the scans on each kernel that this build and processor
// have: the portable one everywhere, SSE2 and AVX2 or NEON where they are.
inline void
for_each_vector_width(const std::function<void()> &check)
{
	for (int k = 0; k < SCAN_KERNELS; k++) {
		scan_kernel kernel = static_cast<scan_kernel>(k);
		if (!scan_kernel_available(kernel))
			continue;
		SCOPED_TRACE(scan_kernel_name(kernel));
		scan_kernel_use(kernel);
		check();
	}
	scan_kernel_use(SCAN_KERNELS);
}

// Scans the plist file at path as a search does, the hits keeping it open
// to read the names back; returns its line count.
inline uint32_t
scan_plist_file(const file_scan *scan, const char *path)
{
	FILE *plist = fopen(path, "r");
	struct stat sb;

	EXPECT_NE(plist, nullptr) << path;
	EXPECT_EQ(fstat(fileno(plist), &sb), 0);
	uint32_t lines = file_scan_run(scan, fileno(plist), sb.st_size);
	scan->hits->fd = dup(fileno(plist));
	fclose(plist);
	return lines;
}

// The names of the files collected for the port at slot, read back from
// the plist as the printer reads them.
inline std::vector<std::string>
hit_names(const file_hits &hits, size_t slot)
{
	std::vector<std::string> names;
	hit_reader reader;

	hit_reader_open(&reader, &hits);
	for (uint32_t hit = file_hits_first(&hits, slot); hit != NO_HIT;
	     hit = file_hits_next(&hits, hit))
		names.emplace_back(hit_reader_name(&reader, hit));
	hit_reader_close(&reader);
	return names;
}

// Ports 1 to PORTS loaded into a store under a scratch directory; the tests
// write its plist file and scan it.
class NumberedPorts : public testing::Test {
    protected:
	static constexpr uint32_t PORTS = 24;
	scratch_dir dir;
	store *st = nullptr;
	file_hits hits;

	void SetUp() override
	{
		std::string index;
		for (uint32_t id = 1; id <= PORTS; id++) {
			std::string name = "p" + std::to_string(id);
			index += std::to_string(id) + "|" + name + "-1.0|devel/"
			    + name + "|/usr/local|c|d|m|devel|||w|||\n";
		}
		store_alloc(&st);
		store_paths_build_from(
		    &st->paths, dir.path.c_str(), "1", "test");
		write_file(st->paths.store_index, index);
		store_load_ports(st);
	}
	void TearDown() override
	{
		file_hits_free(&hits);
		store_free_ports(st);
		store_free(st);
	}
	// Clears every record's marks and files; with other criteria, marks
	// every third port as meeting one of them.
	void reset_ports(uint32_t other_criteria)
	{
		for (size_t i = 0; i < st->ports.nrecords; i++) {
			port_record *record = st->ports.records[i];
			record->match = 0;
			if (other_criteria != 0 && record->id % 3 == 0)
				record->match = other_criteria;
		}
	}
};
