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
#include "store/search_index.h"
#include "support/compat.h"
#include "support/diag.h"
#include "support/threads.h"

bool file_search_indexed = false;

// Past this share of the blocks, the whole scan costs no more than the
// blocks' own.
static constexpr uint32_t MOST_SHARE_NUMERATOR = 3;
static constexpr uint32_t MOST_SHARE_DENOMINATOR = 4;

// The most bytes of a range read at once, blocks larger than it alone.
static constexpr off_t RANGE_MOST = 1024 * 1024;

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

// Scans the blocks of the index that the pattern's query names, when the
// index and they check out and they are few enough; returns false when the
// whole file is to be scanned instead.
static bool
scan_through_index(const file_scan *scan, int fd, off_t size)
{
	const store *store = scan->store;
	const search_pattern *pattern = scan->pattern;

	if (store->search_fd == -1 || pattern->matches_all
	    || size != store->plist_size)
		return false;
	required_query query = required_plan_tree(&pattern->tree);
	if (query.kind == required_kind::all)
		return false;
	const search_index *found = store_search_index(scan->store);
	if (found == nullptr || found->nblocks == 0) // none, or an empty plist
		return false;
	const search_index &index = *found;
	evaluation e = {&index, (index.nblocks + 63) / 64, {}, {}, false};
	std::vector<uint64_t> blocks(e.words + 1);
	bool taken = false;
	if (evaluate(&e, query, blocks.data()) == blocks_are::some) {
		uint32_t count = 0;
		for (size_t w = 0; w < e.words; w++)
			count += static_cast<uint32_t>(
			    __builtin_popcountll(blocks[w]));
		taken = count <= static_cast<uint64_t>(index.nblocks)
			* MOST_SHARE_NUMERATOR / MOST_SHARE_DENOMINATOR;
	}
	if (taken) {
		// The runs of neighbouring blocks, each one range of at most
		// RANGE_MOST bytes but for a larger block.
		std::vector<file_range> ranges;
		for (uint32_t b = 0; b < index.nblocks; b++) {
			if (!(blocks[b / 64] >> (b % 64) & 1))
				continue;
			off_t begin = static_cast<off_t>(index.blocks[b].begin);
			off_t end
			    = static_cast<off_t>(index.blocks[b + 1].begin);
			if (!ranges.empty() && ranges.back().end == begin
			    && end - ranges.back().begin <= RANGE_MOST)
				ranges.back().end = end;
			else
				ranges.push_back({begin, end,
				    index.blocks[b].first_line, b});
		}
		// Each range is read whole and its blocks checked before its
		// lines are scanned; a block that does not check out leaves
		// the search to the whole scan. Read, not mapped: the copy
		// costs less than the faults that map a page at a time.
		file_scan checked = *scan;
		checked.checked = &index;
		taken = file_scan_ranges(
		    &checked, fd, ranges.data(), ranges.size());
	}
	return taken;
}

void
file_search_run(const file_scan *scan, int fd, off_t size)
{
	file_search_indexed = scan_through_index(scan, fd, size);
	if (!file_search_indexed)
		file_scan_run(scan, fd, size);
}
