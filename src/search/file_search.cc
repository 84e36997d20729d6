#include <sys/mman.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sysexits.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pattern/required.h"
#include "search/file_search.h"
#include "store/search_index.h"
#include "support/compat.h"
#include "support/diag.h"

bool file_search_indexed = false;

// Past this share of the blocks, the whole scan costs no more than the
// blocks' own.
static constexpr uint32_t MOST_SHARE_NUMERATOR = 3;
static constexpr uint32_t MOST_SHARE_DENOMINATOR = 4;

namespace {

// What a query comes to over the index: every block may match, the blocks
// of a bitmap, or an index that did not check out.
enum class blocks_are { all, some, damaged };

struct evaluation {
	const search_index *index;
	size_t words;
	// The trigrams looked up so far and their blocks, or damaged.
	std::vector<uint32_t> keys;
	std::vector<std::vector<uint64_t>> found;
	bool damaged;
};

} // namespace

// Sets out to the blocks holding the trigram at text; false when the index
// is damaged.
static bool
trigram_blocks(evaluation *e, const unsigned char *text, uint64_t *out)
{
	uint32_t key = static_cast<uint32_t>(text[0]) << 16
	    | static_cast<uint32_t>(text[1]) << 8 | text[2];
	for (size_t i = 0; i < e->keys.size(); i++) {
		if (e->keys[i] == key) {
			memcpy(out, e->found[i].data(), e->words * 8);
			return true;
		}
	}
	if (search_index_lookup(e->index, text, out) == SEARCH_DAMAGED)
		return false;
	e->keys.push_back(key);
	e->found.emplace_back(out, out + e->words);
	return true;
}

// Sets out to the blocks that can hold what query requires and says which
// they are.
static blocks_are
evaluate(evaluation *e, const required_query &query, uint64_t *out)
{
	switch (query.kind) {
	case required_kind::all:
		return blocks_are::all;
	case required_kind::lit: {
		// The index keeps a name's start as the "|" before it and its
		// end as its newline, letters in lower case.
		std::string bytes = (query.bol ? "|" : "") + query.text
		    + (query.eol ? "\n" : "");
		if (bytes.size() < 3)
			return blocks_are::all;
		std::vector<uint64_t> one(e->words);
		const unsigned char *b
		    = reinterpret_cast<const unsigned char *>(bytes.data());
		for (size_t i = 0; i + 3 <= bytes.size(); i++) {
			if (!trigram_blocks(
				e, b + i, i == 0 ? out : one.data()))
				return blocks_are::damaged;
			if (i > 0) {
				for (size_t w = 0; w < e->words; w++)
					out[w] &= one[w];
			}
		}
		return blocks_are::some;
	}
	case required_kind::and_:
	case required_kind::or_: {
		bool is_and = query.kind == required_kind::and_;
		bool any = false;
		std::vector<uint64_t> one(e->words);
		for (const required_query &part : query.parts) {
			blocks_are got = evaluate(e, part, one.data());
			if (got == blocks_are::damaged)
				return got;
			if (got == blocks_are::all) {
				if (is_and)
					continue;
				return got;
			}
			for (size_t w = 0; w < e->words; w++)
				out[w] = !any ? one[w]
				    : is_and  ? out[w] & one[w]
					      : out[w] | one[w];
			any = true;
		}
		return any ? blocks_are::some : blocks_are::all;
	}
	}
	return blocks_are::all;
}

// What a fault on the mapped plist writes before it ends the program: the
// file has shrunk under the search.
static char shrank_message[STORE_PATH_SIZE + 64];
static size_t shrank_length;

// Ends the program on a fault of the mapped plist: with the message and
// 74, as a read that meets the file's end does.
static void
on_shrank(int)
{
	ssize_t n = write(STDERR_FILENO, shrank_message, shrank_length);
	(void)n;
	_exit(EX_IOERR);
}

// Returns true when the bytes of every block marked in blocks check out,
// read through a map of the plist of size bytes at fd (no copy made);
// false when one does not or the map fails.
// Dies: 74 (EX_IOERR) "%s: the file shrank during the search" when the
// plist has become shorter.
static bool
blocks_sound(const search_index *index, int fd, off_t size,
    const uint64_t *blocks, const char *path)
{
	if (size <= 0)
		return true;
	void *map = mmap(
	    nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
	if (map == MAP_FAILED)
		return false;
	const unsigned char *bytes = static_cast<const unsigned char *>(map);
	int n = snprintf(shrank_message, sizeof(shrank_message),
	    "%s: %s: the file shrank during the search\n", getprogname(), path);
	shrank_length = n < 0 ? 0
	    : static_cast<size_t>(n) < sizeof(shrank_message)
	    ? static_cast<size_t>(n)
	    : sizeof(shrank_message) - 1;
	struct sigaction fault = {}, before_bus, before_segv;
	fault.sa_handler = on_shrank;
	sigemptyset(&fault.sa_mask);
	sigaction(SIGBUS, &fault, &before_bus);
	sigaction(SIGSEGV, &fault, &before_segv);
	bool sound = true;
	for (uint32_t b = 0; b < index->nblocks && sound; b++) {
		if (!(blocks[b / 64] >> (b % 64) & 1))
			continue;
		const search_block *block = &index->blocks[b];
		uint64_t h = search_index_hash(bytes + block->begin,
		    index->blocks[b + 1].begin - block->begin);
		sound = static_cast<uint32_t>(h ^ (h >> 32)) == block->check;
	}
	sigaction(SIGBUS, &before_bus, nullptr);
	sigaction(SIGSEGV, &before_segv, nullptr);
	munmap(map, static_cast<size_t>(size));
	return sound;
}

// Scans the blocks of the index that the pattern's query names, when the
// index and they check out and they are few enough; returns false when the
// whole file is to be scanned instead.
static bool
scan_through_index(const file_scan *scan, int fd, off_t size)
{
	const store *store = scan->store;
	const search_pattern *pattern = scan->pattern;
	search_index index;

	if (store->search_fd == -1 || pattern->matches_all)
		return false;
	required_query query
	    = required_plan(pattern->source, (pattern->flags & REG_ICASE) != 0);
	if (query.kind == required_kind::all)
		return false;
	if (!search_index_open(&index, store->search_fd, store->search_size,
		size, store->index_size))
		return false;
	if (index.nblocks == 0) { // an empty plist: nothing to name
		search_index_close(&index);
		return false;
	}
	evaluation e = {&index, (index.nblocks + 63) / 64, {}, {}, false};
	std::vector<uint64_t> blocks(e.words + 1);
	bool taken = false;
	if (evaluate(&e, query, blocks.data()) == blocks_are::some) {
		uint32_t count = 0;
		for (size_t w = 0; w < e.words; w++)
			count += static_cast<uint32_t>(
			    __builtin_popcountll(blocks[w]));
		taken = count <= static_cast<uint64_t>(index.nblocks)
			    * MOST_SHARE_NUMERATOR / MOST_SHARE_DENOMINATOR
		    && blocks_sound(&index, fd, size, blocks.data(),
			store->paths.store_plist);
	}
	if (taken) {
		// The runs of neighbouring blocks, each one range.
		std::vector<file_range> ranges;
		for (uint32_t b = 0; b < index.nblocks; b++) {
			if (!(blocks[b / 64] >> (b % 64) & 1))
				continue;
			off_t begin = static_cast<off_t>(index.blocks[b].begin);
			off_t end
			    = static_cast<off_t>(index.blocks[b + 1].begin);
			if (!ranges.empty() && ranges.back().end == begin)
				ranges.back().end = end;
			else
				ranges.push_back(
				    {begin, end, index.blocks[b].first_line});
		}
		file_scan_ranges(scan, fd, ranges.data(), ranges.size(),
		    static_cast<uint32_t>(index.lines));
	}
	search_index_close(&index);
	return taken;
}

void
file_search_run(const file_scan *scan, int fd, off_t size)
{
	file_search_indexed = scan_through_index(scan, fd, size);
	if (!file_search_indexed)
		file_scan_run(scan, fd, size);
}
