#include <errno.h>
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
#include "store/file_map.h"
#include "store/search_index.h"
#include "support/compat.h"
#include "support/diag.h"
#include "support/threads.h"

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

// The blocks of a share of the index to check against the mapped plist,
// and whether they all checked out.
struct block_check {
	const search_index *index;
	const file_map *map;
	const unsigned char *bytes;
	const uint64_t *blocks;
	uint32_t from;
	uint32_t to;
	bool sound;
};

// Checks the marked blocks of one share; a thread's start routine.
static void *
check_blocks(void *context)
{
	block_check *c = static_cast<block_check *>(context);
	const search_index *index = c->index;

	// The pages checked are given back every few MiB, as the scan gives
	// back those it has read, so that a search naming many blocks holds
	// no more of the plist than one that scans it whole.
	constexpr size_t DROP_BYTES = 4 << 20;
	size_t kept_from = 0, kept_to = 0;
	c->sound = true;
	for (uint32_t b = c->from, run_end = b; b < c->to && c->sound; b++) {
		if (!(c->blocks[b / 64] >> (b % 64) & 1))
			continue;
		if (kept_to - kept_from >= DROP_BYTES
		    || (kept_to != 0 && index->blocks[b].begin != kept_to)) {
			file_map_drop(c->map->bytes, kept_from, kept_to);
			kept_from = kept_to = 0;
		}
		if (kept_to == 0)
			kept_from = index->blocks[b].begin;
		kept_to = index->blocks[b + 1].begin;
		// A run of blocks is mapped in at once.
		if (b >= run_end) {
			run_end = b + 1;
			while (run_end < c->to
			    && c->blocks[run_end / 64] >> (run_end % 64) & 1)
				run_end++;
			file_map_populate(c->map, index->blocks[b].begin,
			    index->blocks[run_end].begin);
		}
		const search_block *block = &index->blocks[b];
		uint64_t h = search_index_hash(c->bytes + block->begin,
		    index->blocks[b + 1].begin - block->begin);
		c->sound = static_cast<uint32_t>(h ^ (h >> 32)) == block->check;
	}
	if (kept_to != 0)
		file_map_drop(c->map->bytes, kept_from, kept_to);
	return nullptr;
}

// Returns true when the bytes of every block marked in blocks (count of
// them) check out against the plist mapped by map, read by up to the
// scan's threads side by side; false when one does not.
static bool
blocks_sound(const search_index *index, const file_map *map,
    const uint64_t *blocks, uint32_t count)
{
	// A share of fewer bytes than this costs more to start a thread
	// for than to check.
	constexpr uint32_t LEAST_SHARE_BLOCKS = 64;
	int threads = worker_threads(scan_threads);
	if (static_cast<uint32_t>(threads) > count / LEAST_SHARE_BLOCKS)
		threads = count / LEAST_SHARE_BLOCKS > 0
		    ? static_cast<int>(count / LEAST_SHARE_BLOCKS)
		    : 1;
	block_check shares[MOST_THREADS];
	// Shares of about as many marked blocks each.
	uint32_t b = 0, seen = 0;
	for (int i = 0; i < threads; i++) {
		uint32_t want = static_cast<uint32_t>(
		    static_cast<uint64_t>(count) * (i + 1) / threads);
		shares[i] = {index, map,
		    reinterpret_cast<const unsigned char *>(map->bytes), blocks,
		    b, b, true};
		while (
		    b < index->nblocks && (seen < want || i == threads - 1)) {
			seen += blocks[b / 64] >> (b % 64) & 1;
			b++;
		}
		shares[i].to = b;
	}
	if (threads == 1)
		check_blocks(&shares[0]);
	else
		run_in_threads(
		    check_blocks, shares, sizeof(block_check), threads);
	for (int i = 0; i < threads; i++) {
		if (!shares[i].sound)
			return false;
	}
	return true;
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
	file_map map = {nullptr, 0, -1};

	if (store->search_fd == -1 || pattern->matches_all)
		return false;
	required_query query = required_plan_tree(&pattern->tree);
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
		// The blocks are checked and then scanned through one map of
		// the plist; a fault on it (the file shrank) ends the search
		// as a short read of the scan does.
		char message[STORE_PATH_SIZE + 64];
		snprintf(message, sizeof(message),
		    "%s: the file shrank during the search",
		    store->paths.store_plist);
		taken = count <= static_cast<uint64_t>(index.nblocks)
			    * MOST_SHARE_NUMERATOR / MOST_SHARE_DENOMINATOR
		    && (size == 0
			|| (file_map_open(
				&map, fd, size, {message, EX_IOERR, false, -1})
			    && blocks_sound(
				&index, &map, blocks.data(), count)));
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
		file_scan mapped = *scan;
		mapped.map = map.bytes;
		file_scan_ranges(&mapped, fd, ranges.data(), ranges.size(),
		    static_cast<uint32_t>(index.lines));
	}
	file_map_close(&map);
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
