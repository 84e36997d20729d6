#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <vector>

#include "pattern/ere_translate.h"
#include "pattern/tail_dfa.h"

// The most nodes of the automaton read backwards before it is made
// deterministic; a pattern that needs more has none.
static constexpr size_t MOST_NODES = 2048;

namespace {

// A node of the automaton reading backwards (Thompson's, reversed).
enum class node_kind : unsigned char {
	bytes,	    // takes a byte of set and goes to next
	empty,	    // goes to next
	split,	    // goes to next and to other
	text_end,   // "$": holds where the backward read begins
	text_start, // "^": holds once every byte is read
	match,
};

struct nfa_node {
	node_kind kind;
	int next, other, set;
};

// A part of the automaton: its entry, and its way out, an empty node not
// linked yet.
struct fragment {
	int in, out;
};

// The automaton under construction from the tree.
struct builder {
	const ere_tree *tree;
	std::vector<nfa_node> nodes;
	std::vector<const uint64_t *> sets; // the tree's
	bool failed;			    // too many nodes
};

} // namespace

// Adds a node and returns its index.
static int
add_node(builder *b, node_kind kind, int next, int other, int set)
{
	if (b->nodes.size() >= MOST_NODES)
		b->failed = true;
	b->nodes.push_back({kind, next, other, set});
	return static_cast<int>(b->nodes.size()) - 1;
}

// Returns a fragment of one node of kind, with set for a bytes node.
static fragment
one_node(builder *b, node_kind kind, int set)
{
	int out = add_node(b, node_kind::empty, -1, -1, -1);
	return {add_node(b, kind, out, -1, set), out};
}

// Returns a fragment that takes nothing.
static fragment
nothing(builder *b)
{
	int out = add_node(b, node_kind::empty, -1, -1, -1);
	return {out, out};
}

// Returns first followed by second.
static fragment
then(builder *b, fragment first, fragment second)
{
	b->nodes[first.out].next = second.in;
	return {first.in, second.out};
}

// Returns either x or y.
static fragment
either(builder *b, fragment x, fragment y)
{
	int out = add_node(b, node_kind::empty, -1, -1, -1);
	b->nodes[x.out].next = out;
	b->nodes[y.out].next = out;
	return {add_node(b, node_kind::split, x.in, y.in, -1), out};
}

// Returns x or nothing, and with again x repeated any number of times: a
// split into x and past it, x's way out going past it or back to the split.
static fragment
optional(builder *b, fragment x, bool again)
{
	int out = add_node(b, node_kind::empty, -1, -1, -1);
	int split = add_node(b, node_kind::split, x.in, out, -1);
	b->nodes[x.out].next = again ? split : out;
	return {split, out};
}

// Returns the automaton of the node n of the tree read backwards, setting
// *ends when each of its matches ends where the text ends.
static fragment
build(builder *b, int n, bool *ends)
{
	const ere_node &node = b->tree->nodes[n];
	const ere_token &token = node.token;
	bool next_ends;

	*ends = false;
	switch (node.op) {
	case ere_op::alt: {
		fragment all = build(b, node.kids[0], ends);
		for (size_t i = 1; i < node.kids.size() && !b->failed; i++) {
			fragment next = build(b, node.kids[i], &next_ends);
			all = either(b, all, next);
			*ends = *ends && next_ends;
		}
		return all;
	}
	case ere_op::cat: {
		// The pieces in reverse order: the text is read from its end.
		fragment sequence = nothing(b);
		for (size_t i = 0; i < node.kids.size() && !b->failed; i++)
			sequence
			    = then(b, build(b, node.kids[i], ends), sequence);
		return sequence;
	}
	case ere_op::group:
		return build(b, node.kids[0], ends);
	case ere_op::repeat: {
		// Each copy a fragment of its own.
		fragment first = build(b, node.kids[0], &next_ends);
		bool used = false;
		auto copy = [&]() {
			if (used)
				return build(b, node.kids[0], &next_ends);
			used = true;
			return first;
		};
		fragment whole = nothing(b);
		for (unsigned i = 0; i < token.min && !b->failed; i++)
			whole = then(b, whole, copy());
		if (token.max == ERE_UNBOUNDED) {
			if (!b->failed)
				whole
				    = then(b, whole, optional(b, copy(), true));
		} else {
			for (unsigned i = token.min;
			     i < token.max && !b->failed; i++)
				whole = then(
				    b, whole, optional(b, copy(), false));
		}
		return whole;
	}
	case ere_op::bytes:
		b->sets.push_back(node.set);
		return one_node(
		    b, node_kind::bytes, static_cast<int>(b->sets.size()) - 1);
	case ere_op::bol:
		return one_node(b, node_kind::text_start, -1);
	case ere_op::eol:
		*ends = true;
		return one_node(b, node_kind::text_end, -1);
	default:
		b->failed = true;
		return nothing(b);
	}
}

// A set of nodes, sorted: a state of the deterministic automaton.
typedef std::vector<int> node_set;

// Returns the nodes reached from seeds without taking a byte: "$" holds
// when at_end is set (where the backward read begins), "^" when at_start
// is (every byte read); a "^" that does not hold yet stays in the set.
static node_set
closure(const std::vector<nfa_node> &nodes, std::vector<int> stack, bool at_end,
    bool at_start)
{
	std::vector<char> seen(nodes.size(), 0);
	node_set kept;

	while (!stack.empty()) {
		int i = stack.back();
		stack.pop_back();
		if (i < 0 || seen[i])
			continue;
		seen[i] = 1;
		const nfa_node &node = nodes[i];
		switch (node.kind) {
		case node_kind::empty:
			stack.push_back(node.next);
			break;
		case node_kind::split:
			stack.push_back(node.next);
			stack.push_back(node.other);
			break;
		case node_kind::text_end:
			if (at_end)
				stack.push_back(node.next);
			break;
		case node_kind::text_start:
			if (at_start)
				stack.push_back(node.next);
			else
				kept.push_back(i);
			break;
		case node_kind::bytes:
		case node_kind::match:
			kept.push_back(i);
			break;
		}
	}
	std::sort(kept.begin(), kept.end());
	return kept;
}

// Returns whether set holds the match node.
static bool
holds_match(const std::vector<nfa_node> &nodes, const node_set &set)
{
	for (int i : set) {
		if (nodes[i].kind == node_kind::match)
			return true;
	}
	return false;
}

// What a state tells.
enum : uint8_t {
	MATCHED = 1, // the bytes read so far end a match: the text matches
	MATCHED_AT_START = 2, // the text matches if this is its first byte,
			      // where "^" holds
};

// The automaton: the bytes' classes, each state's move on each class, and
// what each state tells.
struct tail_dfa {
	uint8_t classes[256]; // each byte's class
	uint32_t nclasses;
	uint32_t start;
	bool empty_matches;	    // the empty text matches
	std::vector<uint32_t> next; // by state * nclasses + class; state 0
				    // is the one no match can follow
	std::vector<uint8_t> flags;
};

// Splits the bytes into classes that every node takes alike.
static void
byte_classes(tail_dfa *dfa, const std::vector<const uint64_t *> &sets)
{
	memset(dfa->classes, 0, sizeof(dfa->classes));
	dfa->nclasses = 1;
	for (const uint64_t *set : sets) {
		int renamed[512];
		uint8_t classes[256];
		uint32_t count = 0;
		std::fill(std::begin(renamed), std::end(renamed), -1);
		for (unsigned c = 0; c < 256; c++) {
			unsigned in = ere_set_has(set, c);
			unsigned key = dfa->classes[c] * 2u + in;
			if (renamed[key] < 0)
				renamed[key] = static_cast<int>(count++);
			classes[c] = static_cast<uint8_t>(renamed[key]);
		}
		memcpy(dfa->classes, classes, sizeof(classes));
		dfa->nclasses = count;
	}
}

// Makes the automaton of nodes, entered at entry, deterministic into dfa;
// returns false when it would be over the bound.
static bool
determinize(tail_dfa *dfa, const std::vector<nfa_node> &nodes,
    const std::vector<const uint64_t *> &sets, int entry)
{
	std::map<node_set, uint32_t> ids;
	std::vector<node_set> states;
	unsigned char sample[256];

	byte_classes(dfa, sets);
	for (unsigned c = 256; c-- > 0;)
		sample[dfa->classes[c]] = static_cast<unsigned char>(c);
	auto state_of = [&](node_set set) {
		auto [at, added] = ids.emplace(set, states.size());
		if (added)
			states.push_back(std::move(set));
		return at->second;
	};
	state_of({}); // 0: no match can follow
	dfa->start = state_of(closure(nodes, {entry}, true, false));
	dfa->empty_matches
	    = holds_match(nodes, closure(nodes, {entry}, true, true));
	for (size_t i = 0; i < states.size(); i++) {
		if (states.size() * dfa->nclasses > TAIL_DFA_ENTRIES)
			return false;
		const node_set set = states[i];
		uint8_t flags = holds_match(nodes, set) ? MATCHED : 0;
		if (holds_match(nodes, closure(nodes, set, false, true)))
			flags |= MATCHED_AT_START;
		dfa->flags.push_back(flags);
		for (uint32_t c = 0; c < dfa->nclasses; c++) {
			unsigned char byte = sample[c];
			std::vector<int> moved;
			for (int n : set) {
				const nfa_node &node = nodes[n];
				if (node.kind == node_kind::bytes
				    && ere_set_has(sets[node.set], byte))
					moved.push_back(node.next);
			}
			dfa->next.push_back(
			    state_of(closure(nodes, moved, false, false)));
		}
	}
	return true;
}

tail_dfa *
tail_dfa_new(const ere_tree *tree)
{
	// The same patterns as the translation, read alike.
	if (!ere_takes(tree))
		return nullptr;
	builder b = {tree, {}, {}, false};
	bool ends;
	fragment whole = build(&b, 0, &ends);
	if (b.failed || !ends)
		return nullptr;
	whole = then(&b, whole, one_node(&b, node_kind::match, -1));
	tail_dfa *dfa = new tail_dfa {};
	if (b.failed || !determinize(dfa, b.nodes, b.sets, whole.in)) {
		delete dfa;
		return nullptr;
	}
	return dfa;
}

int
tail_dfa_matches(const tail_dfa *dfa, const char *text, size_t length)
{
	if (length == 0)
		return dfa->empty_matches;
	const unsigned char *bytes
	    = reinterpret_cast<const unsigned char *>(text);
	uint32_t state = dfa->start;
	uint8_t flags = dfa->flags[state];
	for (size_t i = length; (flags & MATCHED) == 0;) {
		if (i-- == 0)
			return (flags & MATCHED_AT_START) != 0;
		state
		    = dfa->next[state * dfa->nclasses + dfa->classes[bytes[i]]];
		if (state == 0)
			return 0;
		flags = dfa->flags[state];
	}
	return 1;
}

void
tail_dfa_free(tail_dfa *dfa)
{
	delete dfa;
}
