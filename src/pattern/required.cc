#include <algorithm>
#include <string>
#include <string_view>

#include "pattern/literal.h"
#include "pattern/required.h"

// The most texts a part is kept as the set of: more, and its texts are
// required as an OR and the next part starts a set of its own.
static constexpr size_t MOST_TEXTS = 16;
// The most bytes an atom is expanded into.
static constexpr size_t MOST_BRACKET_BYTES = 10;

namespace {

// A text a part matches exactly, and whether it is anchored at either end.
struct exact_text {
	std::string text;
	bool bol = false;
	bool eol = false;

	bool operator==(const exact_text &) const = default;
};

// What the plan knows of a part of the pattern: the set of texts it matches
// exactly (whole), or a query every match of it satisfies.
struct part_info {
	bool whole = false;
	std::vector<exact_text> texts;
	required_query query;
};

// The walk of a tree: it fails on what the C libraries read each their own
// way (a group left open, a stray ")", a repetition of nothing), and the
// plan is then all.
struct planner {
	const ere_tree *tree;
	bool failed;
};

} // namespace

// Returns the AND (and_ set) or the OR of parts, flattened; an ALL part is
// left out of an AND and makes an OR all.
static required_query
join(std::vector<required_query> parts, bool and_)
{
	required_kind kind = and_ ? required_kind::and_ : required_kind::or_;
	required_query q;

	for (required_query &p : parts) {
		if (p.kind == required_kind::all && !and_)
			return {};
		if (p.kind == kind)
			for (required_query &pp : p.parts)
				q.parts.push_back(std::move(pp));
		else if (p.kind != required_kind::all)
			q.parts.push_back(std::move(p));
	}
	if (q.parts.size() == 1)
		return std::move(q.parts[0]);
	if (!q.parts.empty())
		q.kind = kind;
	return q;
}

// Returns the OR of the texts as literals; an empty text requires nothing.
static required_query
texts_query(const std::vector<exact_text> &texts)
{
	std::vector<required_query> parts;

	for (const exact_text &t : texts) {
		if (t.text.empty())
			return {};
		parts.push_back({required_kind::lit, t.text, t.bol, t.eol, {}});
	}
	return join(std::move(parts), false);
}

// Returns the query every match of the part satisfies.
static required_query
query_of(part_info info)
{
	return info.whole ? texts_query(info.texts) : std::move(info.query);
}

// Adds t to texts unless it is there.
static void
add_text(std::vector<exact_text> *texts, exact_text t)
{
	if (std::find(texts->begin(), texts->end(), t) == texts->end())
		texts->push_back(std::move(t));
}

// Returns every text of a followed by one of b. An anchor that would stand
// inside a text is dropped: such a text cannot match, and requiring less is
// sound.
static std::vector<exact_text>
cross(const std::vector<exact_text> &a, const std::vector<exact_text> &b)
{
	std::vector<exact_text> out;

	for (const exact_text &x : a) {
		for (const exact_text &y : b) {
			add_text(&out,
			    {x.text + y.text,
				x.bol || (x.text.empty() && !x.eol && y.bol),
				y.eol || (y.text.empty() && !y.bol && x.eol)});
		}
	}
	return out;
}

// Returns the part that matches exactly the texts.
static part_info
whole(std::vector<exact_text> texts)
{
	return {true, std::move(texts), {}};
}

// Returns the part of an atom of bytes: each of its bytes a text when they
// are few and plain, else nothing known. A bracket expression that holds a
// class is not expanded.
static part_info
bytes_part(const ere_tree *tree, const ere_node &node)
{
	const ere_token &token = node.token;
	std::vector<exact_text> texts;

	if (token.kind == ere_kind::bracket
	    && std::string_view(
		   tree->source + token.start + 1, token.end - token.start - 1)
		    .find("[:")
		!= std::string_view::npos)
		return {};
	for (unsigned b = 0; b < 256; b++) {
		if (!ere_set_has(node.set, b))
			continue;
		if (b == 0 || (tree->icase && b > 127))
			return {};
		unsigned char c = static_cast<unsigned char>(b);
		add_text(&texts,
		    {std::string(1,
			static_cast<char>(tree->icase ? ascii_lower(c) : c))});
		if (texts.size() > MOST_BRACKET_BYTES)
			return {};
	}
	return texts.empty() ? part_info {} : whole(std::move(texts));
}

// Returns the part repeated from min to max times.
static part_info
repeat(part_info info, unsigned min, unsigned max)
{
	if (min == 0) {
		if (max == 1 && info.whole
		    && info.texts.size() + 1 <= MOST_TEXTS) {
			add_text(&info.texts, {});
			return info;
		}
		return {};
	}
	if (info.whole && min == max) {
		std::vector<exact_text> texts = {{}};
		for (unsigned n = 0; n < min; n++) {
			if (texts.size() * info.texts.size() > MOST_TEXTS)
				return {false, {}, query_of(std::move(info))};
			texts = cross(texts, info.texts);
		}
		return whole(std::move(texts));
	}
	return {false, {}, query_of(std::move(info))};
}

static part_info walk(planner *p, int n);

// Returns the part of the concatenation of the pieces of the cat node.
static part_info
walk_cat(planner *p, const ere_node &cat)
{
	std::vector<exact_text> run = {{}};
	std::vector<required_query> terms;

	for (int kid : cat.kids) {
		part_info piece = walk(p, kid);
		if (piece.whole
		    && run.size() * piece.texts.size() <= MOST_TEXTS) {
			run = cross(run, piece.texts);
			continue;
		}
		terms.push_back(texts_query(run));
		run = {{}};
		if (piece.whole)
			run = std::move(piece.texts);
		else
			terms.push_back(std::move(piece.query));
	}
	if (terms.empty())
		return whole(std::move(run));
	terms.push_back(texts_query(run));
	return {false, {}, join(std::move(terms), true)};
}

// Returns the part of the alternatives of the alt node.
static part_info
walk_alt(planner *p, const ere_node &alt)
{
	std::vector<part_info> alts;
	bool all_whole = true;
	size_t count = 0;

	for (int kid : alt.kids) {
		alts.push_back(walk(p, kid));
		all_whole = all_whole && alts.back().whole;
		count += alts.back().texts.size();
	}
	if (alts.size() == 1)
		return std::move(alts[0]);
	if (all_whole && count <= MOST_TEXTS) {
		std::vector<exact_text> texts;
		for (part_info &a : alts)
			for (exact_text &t : a.texts)
				add_text(&texts, std::move(t));
		return whole(std::move(texts));
	}
	std::vector<required_query> parts;
	for (part_info &a : alts)
		parts.push_back(query_of(std::move(a)));
	return {false, {}, join(std::move(parts), false)};
}

// Returns the part of the node n of the tree.
static part_info
walk(planner *p, int n)
{
	const ere_node &node = p->tree->nodes[n];
	const ere_token &token = node.token;

	switch (node.op) {
	case ere_op::alt:
		return walk_alt(p, node);
	case ere_op::cat:
		return walk_cat(p, node);
	case ere_op::group:
		p->failed = p->failed || !token.closed;
		return walk(p, node.kids[0]);
	case ere_op::repeat:
		if (node.kids.empty()) {
			p->failed = true;
			return {};
		}
		return repeat(walk(p, node.kids[0]), token.min, token.max);
	case ere_op::bytes:
		return bytes_part(p->tree, node);
	case ere_op::bol:
		return whole({{"", true, false}});
	case ere_op::eol:
		return whole({{"", false, true}});
	case ere_op::other:
		break;
	}
	// A stray ")", a backslash at the end and a "{" that opens no
	// interval (glibc reads "{,}" as one) fail; an escape and a bracket
	// expression the tree does not read require nothing.
	p->failed = p->failed || token.kind == ere_kind::close
	    || token.kind == ere_kind::backslash
	    || token.kind == ere_kind::brace;
	return {};
}

required_query
required_plan_tree(const ere_tree *tree)
{
	planner p = {tree, false};

	if (tree->depth > MAX_PATTERN_DEPTH)
		return {};
	part_info info = walk(&p, 0);
	return p.failed ? required_query {} : query_of(std::move(info));
}

std::string
required_describe(const required_query &query)
{
	switch (query.kind) {
	case required_kind::all:
		return "all";
	case required_kind::lit:
		return (query.bol ? "^\"" : "\"") + query.text
		    + (query.eol ? "\"$" : "\"");
	case required_kind::and_:
	case required_kind::or_:
		break;
	}
	std::string s = query.kind == required_kind::and_ ? "and(" : "or(";
	for (size_t n = 0; n < query.parts.size(); n++)
		s.append(n > 0 ? "," : "")
		    .append(required_describe(query.parts[n]));
	return s + ")";
}
