#include <string.h>

#include <algorithm>

#include "pattern/ere_lex.h"
#include "pattern/literal.h"
#include "pattern/required.h"

// The most texts a part is kept as the set of: more, and its texts are
// required as an OR and the next part starts a set of its own.
static constexpr size_t MOST_TEXTS = 16;
// The most bytes a bracket is expanded into.
static constexpr int MOST_BRACKET_BYTES = 10;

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

struct planner {
	std::string pattern;
	bool icase;
	bool failed; // the plan met what it does not read: all
};

} // namespace

static required_query
all()
{
	return {};
}

// Returns the AND of parts, flattened, without the ALLs.
static required_query
and_of(std::vector<required_query> parts)
{
	required_query q;
	for (required_query &p : parts) {
		if (p.kind == required_kind::all)
			continue;
		if (p.kind == required_kind::and_) {
			for (required_query &pp : p.parts)
				q.parts.push_back(std::move(pp));
		} else {
			q.parts.push_back(std::move(p));
		}
	}
	if (q.parts.empty())
		return all();
	if (q.parts.size() == 1)
		return std::move(q.parts[0]);
	q.kind = required_kind::and_;
	return q;
}

// Returns the OR of parts, flattened; ALL when one of them is.
static required_query
or_of(std::vector<required_query> parts)
{
	required_query q;
	for (required_query &p : parts) {
		if (p.kind == required_kind::all)
			return all();
		if (p.kind == required_kind::or_) {
			for (required_query &pp : p.parts)
				q.parts.push_back(std::move(pp));
		} else {
			q.parts.push_back(std::move(p));
		}
	}
	if (q.parts.empty())
		return all();
	if (q.parts.size() == 1)
		return std::move(q.parts[0]);
	q.kind = required_kind::or_;
	return q;
}

// Returns the OR of the texts as literals; an empty text requires nothing.
static required_query
texts_query(const std::vector<exact_text> &texts)
{
	std::vector<required_query> parts;
	for (const exact_text &t : texts) {
		if (t.text.empty())
			return all();
		required_query q;
		q.kind = required_kind::lit;
		q.text = t.text;
		q.bol = t.bol;
		q.eol = t.eol;
		parts.push_back(std::move(q));
	}
	return or_of(std::move(parts));
}

static required_query
query_of(part_info info)
{
	return info.whole ? texts_query(info.texts) : std::move(info.query);
}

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
			exact_text t;
			t.text = x.text + y.text;
			t.bol = x.bol || (x.text.empty() && !x.eol && y.bol);
			t.eol = y.eol || (y.text.empty() && !y.bol && x.eol);
			add_text(&out, std::move(t));
		}
	}
	return out;
}

static part_info
whole(std::vector<exact_text> texts)
{
	part_info info;
	info.whole = true;
	info.texts = std::move(texts);
	return info;
}

static part_info
unknown()
{
	return {};
}

static part_info parse_alternation(planner *p, size_t *i);

// Returns the part of a bracket expression token: the bytes it stands for
// when they are few and plain, else unknown.
static part_info
parse_bracket(planner *p, const ere_token &tok)
{
	if (!tok.closed || tok.collating)
		return unknown();
	const char *s = p->pattern.c_str();
	size_t i = tok.start + 1, end = tok.end - 1; // past "[", at "]"
	if (s[i] == '^')
		return unknown();
	bool in[256] = {};
	bool first = true;
	while (i < end) {
		if (ere_element_opens(s, i))
			return unknown(); // a class, an equivalence, a
					  // collation
		unsigned char lo = static_cast<unsigned char>(s[i]);
		unsigned char hi = lo;
		if (s[i + 1] == '-' && i + 2 < end) {
			if (ere_element_opens(s, i + 2))
				return unknown();
			hi = static_cast<unsigned char>(s[i + 2]);
			i += 3;
		} else {
			i++;
		}
		(void)first;
		first = false;
		if (hi < lo)
			return unknown();
		if (hi - lo >= MOST_BRACKET_BYTES)
			return unknown();
		for (int c = lo; c <= hi; c++)
			in[c] = true;
	}
	std::vector<exact_text> texts;
	for (int c = 0; c < 256; c++) {
		if (!in[c])
			continue;
		if (c == 0 || (p->icase && c > 127))
			return unknown();
		unsigned char b = static_cast<unsigned char>(c);
		if (p->icase)
			b = ascii_lower(b);
		add_text(&texts, {std::string(1, static_cast<char>(b))});
		if (texts.size() > MOST_BRACKET_BYTES)
			return unknown();
	}
	if (texts.empty())
		return unknown();
	return whole(std::move(texts));
}

// Returns the part of the atom at *i, moving *i past it.
static part_info
parse_atom(planner *p, size_t *i)
{
	ere_token tok = ere_lex(p->pattern.c_str(), *i);

	*i = tok.end;
	switch (tok.kind) {
	case ere_kind::literal: {
		unsigned char c = tok.c;
		if (p->icase && c > 127)
			return unknown();
		if (p->icase)
			c = ascii_lower(c);
		return whole({{std::string(1, static_cast<char>(c))}});
	}
	case ere_kind::bracket:
		return parse_bracket(p, tok);
	case ere_kind::open: {
		part_info inner = parse_alternation(p, i);
		ere_token close = ere_lex(p->pattern.c_str(), *i);
		if (close.kind != ere_kind::close) {
			p->failed = true;
			return unknown();
		}
		*i = close.end;
		return inner;
	}
	case ere_kind::bol: {
		exact_text t;
		t.bol = true;
		return whole({t});
	}
	case ere_kind::eol: {
		exact_text t;
		t.eol = true;
		return whole({t});
	}
	case ere_kind::any:
	case ere_kind::escape:
	case ere_kind::brace:
		return unknown();
	default:
		// A repetition with nothing before it, a stray ")", the end:
		// read differently by the C libraries.
		p->failed = true;
		return unknown();
	}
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
		return unknown();
	}
	if (info.whole && min == max) {
		std::vector<exact_text> texts = {{}};
		for (unsigned n = 0; n < min; n++) {
			if (texts.size() * info.texts.size() > MOST_TEXTS)
				return part_info {false, {}, query_of(info)};
			texts = cross(texts, info.texts);
		}
		return whole(std::move(texts));
	}
	return part_info {false, {}, query_of(std::move(info))};
}

// Returns the part of the concatenation at *i, up to a "|", a ")" or the
// end.
static part_info
parse_concatenation(planner *p, size_t *i)
{
	std::vector<exact_text> run = {{}};
	std::vector<required_query> terms;
	bool all_whole = true;

	for (;;) {
		ere_token tok = ere_lex(p->pattern.c_str(), *i);
		if (tok.kind == ere_kind::end || tok.kind == ere_kind::alt
		    || tok.kind == ere_kind::close)
			break;
		part_info piece = parse_atom(p, i);
		if (p->failed)
			return unknown();
		for (;;) {
			ere_token r = ere_lex(p->pattern.c_str(), *i);
			if (r.kind != ere_kind::repeat)
				break;
			*i = r.end;
			piece = repeat(std::move(piece), r.min, r.max);
		}
		if (piece.whole
		    && run.size() * piece.texts.size() <= MOST_TEXTS) {
			run = cross(run, piece.texts);
			continue;
		}
		terms.push_back(texts_query(run));
		if (piece.whole) {
			all_whole = false;
			run = piece.texts;
		} else {
			all_whole = false;
			terms.push_back(std::move(piece.query));
			run = {{}};
		}
	}
	if (all_whole)
		return whole(std::move(run));
	terms.push_back(texts_query(run));
	return part_info {false, {}, and_of(std::move(terms))};
}

static part_info
parse_alternation(planner *p, size_t *i)
{
	std::vector<part_info> alts;

	for (;;) {
		alts.push_back(parse_concatenation(p, i));
		if (p->failed)
			return unknown();
		ere_token tok = ere_lex(p->pattern.c_str(), *i);
		if (tok.kind != ere_kind::alt)
			break;
		*i = tok.end;
	}
	if (alts.size() == 1)
		return std::move(alts[0]);
	bool all_whole = true;
	size_t count = 0;
	for (const part_info &a : alts) {
		all_whole = all_whole && a.whole;
		count += a.texts.size();
	}
	if (all_whole && count <= MOST_TEXTS) {
		std::vector<exact_text> texts;
		for (part_info &a : alts) {
			for (exact_text &t : a.texts)
				add_text(&texts, std::move(t));
		}
		return whole(std::move(texts));
	}
	std::vector<required_query> parts;
	for (part_info &a : alts)
		parts.push_back(query_of(std::move(a)));
	return part_info {false, {}, or_of(std::move(parts))};
}

required_query
required_plan(std::string_view pattern, bool icase)
{
	planner p = {std::string(pattern), icase, false};
	size_t i = 0;

	// A NUL ends the pattern as the C library reads it.
	p.pattern.resize(strlen(p.pattern.c_str()));
	part_info info = parse_alternation(&p, &i);
	if (p.failed || ere_lex(p.pattern.c_str(), i).kind != ere_kind::end)
		return all();
	return query_of(std::move(info));
}

std::string
required_describe(const required_query &query)
{
	switch (query.kind) {
	case required_kind::all:
		return "all";
	case required_kind::lit: {
		std::string s = query.bol ? "^\"" : "\"";
		s.append(query.text);
		s.append(query.eol ? "\"$" : "\"");
		return s;
	}
	case required_kind::and_:
	case required_kind::or_: {
		std::string s
		    = query.kind == required_kind::and_ ? "and(" : "or(";
		for (size_t n = 0; n < query.parts.size(); n++) {
			if (n > 0)
				s.push_back(',');
			s.append(required_describe(query.parts[n]));
		}
		s.push_back(')');
		return s;
	}
	}
	return "all";
}
