// The file search's scan of the plist file (file_scan_run, which runs the
// pattern on the lines its fixed-text search lets through) on any
// pattern and plist text, against a fixed index of the ports 1, 2, 3, 7 and
// 4294967295. An input is a byte of flags (1: through a search index of the
// text, in blocks of 1 to 8 bytes, the flags' top three bits plus one, when
// the text has no bad line; 4: the other criteria narrow the
// ports, which 2 and 7 met; 8: case is ignored; 16: the scan in parts
// of 1 to 8 bytes, the flags' top three bits plus
// one, by three threads), the pattern up to the first newline and the plist
// text. Every file that regexec matches goes to its port's list in plist
// order, as if every line had been tried, and every line is counted; a line
// without "|", or a matching file of an id that has no port, ends the process
// with 65 and its message.
#include <sys/stat.h>

#include <ctype.h>
#include <fcntl.h>
#include <regex.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "pattern/pattern.h"
#include "pattern/pattern_size.h"
#include "search/file_scan.h"
#include "search/file_search.h"
#include "store/search_index.h"
#include "store/load.h"
#include "support/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Patterns longer than this, with more repetitions than this or with
// numbers of three digits are not tried: the library's compiler takes
// exponential time on stacked repetitions and large intervals, which is no
// fault of the scan.
static constexpr size_t MAX_PATTERN = 40;
static constexpr size_t MAX_REPETITIONS = 4;

static const char INDEX_TEXT[]
    = "3|c-3|/p/c|x|c|d|m|cat|b|r|w|e|pa|f\n"
      "1|a-1|/p/a|x|c|d|m|cat|b|r|w|e|pa|f\n"
      "7|g-7|/p/g|x|c|d|m|cat|b|r|w|e|pa|f\n"
      "2|b-2|/p/b|x|c|d|m|cat|b|r|w|e|pa|f\n"
      "4294967295|z-9|/p/z|x|c|d|m|cat|b|r|w|e|pa|f\n";

static store *st;

// Loads the fixed index once, from a file in a scratch directory.
static void
load_index(void)
{
	if (st != nullptr)
		return;
	const char *tmp = getenv("TMPDIR");
	std::string base = std::string(tmp != nullptr ? tmp : "/tmp")
	    + "/plist_scan_fuzz.XXXXXX";
	check(mkdtemp(base.data()) != nullptr, "mkdtemp");
	store_alloc(&st);
	store_paths_build_from(
	    &st->paths, base.c_str(), "14.1-RELEASE", "amd64");
	check(mkdir(st->paths.store_dir, 0755) == 0, "mkdir");
	FILE *f = fopen(st->paths.store_index, "w");
	check(f != nullptr && fputs(INDEX_TEXT, f) >= 0 && fclose(f) == 0,
	    "writing the index");
	store_load_ports(st);
	unlink(st->paths.store_index);
	rmdir(st->paths.store_dir);
	rmdir(base.c_str());
}

static port_record *
record_of(uint32_t id)
{
	for (size_t i = 0; i < st->ports.nrecords; i++)
		if (st->ports.records[i]->id == id)
			return st->ports.records[i];
	return nullptr;
}

struct scan_run {
	file_scan scan;
	file_hits hits;		 // what the scan collected
	search_pattern compiled; // the scan's pattern
	std::string pattern;
	int icase;
	std::string text;
	size_t part_bytes;  // 0: the scan from start to end
	size_t block_bytes; // 0: no search index
	uint32_t lines;	    // what the scan counted
};

// Scans the text from a file in the scratch directory, in parts or as the
// one part of one thread.
static void
scan(void *context)
{
	scan_run *run = static_cast<scan_run *>(context);
	const char *tmp = getenv("TMPDIR");
	std::string path = std::string(tmp != nullptr ? tmp : "/tmp")
	    + "/plist_scan_fuzz.parts.XXXXXX";
	int fd = mkstemp(path.data());
	check(fd != -1, "mkstemp");
	check(write(fd, run->text.data(), run->text.size())
		== static_cast<ssize_t>(run->text.size()),
	    "write");
	unlink(path.c_str());
	scan_part_bytes = run->part_bytes > 0 ? run->part_bytes : 1;
	scan_threads = run->part_bytes > 0 ? 3 : 1;
	if (run->block_bytes > 0) {
		std::string index_path = path + ".search";
		int index_fd
		    = open(index_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
		check(index_fd != -1, "open");
		unlink(index_path.c_str());
		search_block_bytes = run->block_bytes;
		check(
		    search_index_build(fd, static_cast<off_t>(run->text.size()),
			-1, 0, index_fd, 1)
			== 0,
		    "search_index_build");
		struct stat sb;
		check(fstat(index_fd, &sb) == 0, "fstat");
		st->search_fd = index_fd;
		st->search_size = sb.st_size;
		st->index_size = 0;
		file_search_run(
		    &run->scan, fd, static_cast<off_t>(run->text.size()));
		st->search_fd = -1;
		close(index_fd);
		run->lines
		    = static_cast<uint32_t>(reader_lines(run->text).size());
	} else {
		run->lines = file_scan_run(
		    &run->scan, fd, static_cast<off_t>(run->text.size()));
	}
	run->hits.fd = fd; // the names are read back from it
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	load_index();
	scan_run run;
	unsigned flags = data[0];
	std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	size_t nl = rest.find('\n');
	if (nl == std::string::npos)
		return 0;
	run.pattern = rest.substr(0, nl);
	run.text = rest.substr(nl + 1);
	if (run.pattern.size() > MAX_PATTERN
	    || run.pattern.find('\0') != std::string::npos)
		return 0;
	size_t repetitions = 0;
	for (char ch : run.pattern)
		repetitions += strchr("*+?{", ch) != nullptr;
	if (repetitions > MAX_REPETITIONS)
		return 0;
	for (size_t i = 2; i < run.pattern.size(); i++)
		if (isdigit(static_cast<unsigned char>(run.pattern[i]))
		    && isdigit(static_cast<unsigned char>(run.pattern[i - 1]))
		    && isdigit(static_cast<unsigned char>(run.pattern[i - 2])))
			return 0;
	// The search refuses a pattern whose compile passes its bound, and
	// the reference's compile would take as much.
	ere_tree tree;
	ere_parse(&tree, run.pattern.c_str(), 0);
	if (pattern_compile_bytes(&tree) / 2 > PATTERN_MEMORY)
		return 0;
	run.icase = flags & 8 ? 1 : 0;
	run.part_bytes = flags & 16 ? (flags >> 5) + 1 : 0;
	run.block_bytes = flags & 1 ? (flags >> 5) + 1 : 0;
	search_pattern_init(&run.compiled, run.pattern.c_str(), run.icase);
	// regexec decides what the scan must find, whoever decides it there.
	regex_t reference;
	if (regcomp(&reference, run.pattern.c_str(), run.compiled.flags) != 0)
		return 0;
	search_pattern_compile(&run.compiled);
	run.scan.pattern = &run.compiled;
	run.scan.store = st;
	run.scan.other_criteria = flags & 4 ? CRIT_NAME : 0;
	run.scan.hits = &run.hits;
	for (size_t i = 0; i < st->ports.nrecords; i++) {
		port_record *r = st->ports.records[i];
		r->match = r->id == 2 || r->id == 7 ? CRIT_NAME : 0;
	}

	// What the scan must give, or the message it must end with.
	std::map<uint32_t, std::vector<std::string>> want;
	std::string death;
	unsigned lineno = 0;
	std::vector<std::string> lines = reader_lines(run.text);
	for (const auto &line : lines) {
		lineno++;
		size_t bar = line.find('|');
		if (bar == std::string::npos) {
			death = std::string(": corrupted datafile: ")
			    + st->paths.store_plist
			    + ": ``|'' not found on line "
			    + std::to_string(lineno) + "\n";
			break;
		}
		std::string file = line.substr(bar + 1);
		if (regexec(&reference, file.c_str(), 0, nullptr, 0) != 0)
			continue;
		uint32_t id = static_cast<uint32_t>(
		    strtoul(line.substr(0, bar).c_str(), nullptr, 10));
		port_record *r = record_of(id);
		if (r == nullptr) {
			death = ": corrupted database: port with id "
			    + std::to_string(id)
			    + " exists in plist file but not found in index "
			      "file\n";
			break;
		}
		if (run.scan.other_criteria != 0 && r->match == 0)
			continue;
		want[id].push_back(file);
	}

	if (!death.empty()) {
		// Through the index, lines outside the blocks it names are not
		// read: their damage is not seen.
		run.block_bytes = 0;
		if (death_sampled(data, size))
			expect_child_end(run_in_child(scan, &run), 65, death);
	} else {
		scan(&run);
		check(run.lines == lines.size(), "line count");
		for (size_t i = 0; i < st->ports.nrecords; i++) {
			port_record *r = st->ports.records[i];
			const auto &files = want[r->id];
			check(((r->match & CRIT_FILE) != 0) == !files.empty(),
			    "file bit");
			if (files.empty())
				continue;
			hit_reader reader;
			hit_reader_open(&reader, &run.hits);
			size_t f = 0;
			for (uint32_t hit = file_hits_first(&run.hits, i);
			     hit != NO_HIT;
			     hit = file_hits_next(&run.hits, hit)) {
				check(f < files.size(), "file count");
				check(
				    files[f++] == hit_reader_name(&reader, hit),
				    "collected files differ");
			}
			check(f == files.size(), "file count");
			hit_reader_close(&reader);
		}
	}
	file_hits_free(&run.hits);
	search_pattern_free(&run.compiled);
	regfree(&reference);
	return 0;
}
