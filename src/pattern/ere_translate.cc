#include <stdio.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "pattern/ere_translate.h"

// Returns 1 when the node n of tree holds an anchor.
static int
anchored(const ere_tree *tree, int n)
{
	const ere_node &node = tree->nodes[n];

	if (node.op == ere_op::bol || node.op == ere_op::eol)
		return 1;
	for (int kid : node.kids)
		if (anchored(tree, kid))
			return 1;
	return 0;
}

// Returns 1 when the translation takes the node n of tree.
static int
takes(const ere_tree *tree, int n)
{
	const ere_node &node = tree->nodes[n];
	const ere_token &token = node.token;

	switch (node.op) {
	case ere_op::alt: // not with an empty alternative, or group
	case ere_op::cat:
		for (int kid : node.kids)
			if ((node.op == ere_op::alt
				&& tree->nodes[kid].kids.empty())
			    || !takes(tree, kid))
				return 0;
		return 1;
	case ere_op::group:
		return token.closed && takes(tree, node.kids[0]);
	case ere_op::repeat:
		// Nothing before it, or a repetition: POSIX leaves them
		// undefined. A repeated anchor, or one in a repeated group:
		// glibc's regexec finds matches there that are none.
		if (node.kids.empty()
		    || tree->nodes[node.kids[0]].op == ere_op::repeat
		    || anchored(tree, node.kids[0]) || token.max < token.min)
			return 0;
		if (token.min > ERE_TRANSLATE_MAX_BOUND
		    || (token.max != ERE_UNBOUNDED
			&& token.max > ERE_TRANSLATE_MAX_BOUND))
			return 0;
		return takes(tree, node.kids[0]);
	case ere_op::other:
		return 0;
	default:
		return 1;
	}
}

int
ere_takes(const ere_tree *tree)
{
	return tree->depth <= MAX_PATTERN_DEPTH && takes(tree, 0);
}

// Returns 1 when b is an ASCII letter or digit.
static int
is_alnum(unsigned b)
{
	return (b >= '0' && b <= '9') || ere_is_letter(b);
}

// Appends byte b to out as the automaton reads it plainly.
static void
put_byte(std::string *out, unsigned b)
{
	char hex[8];

	if (is_alnum(b)) {
		out->push_back(static_cast<char>(b));
		return;
	}
	snprintf(hex, sizeof(hex), "\\x%02x", b);
	out->append(hex);
}

// Appends set to out as a character class of the automaton; without the
// newline when lines is non-zero, so that a match never runs on into the
// next line.
static void
put_set(std::string *out, const uint64_t original[4], int lines)
{
	uint64_t set[4] = {original[0], original[1], original[2], original[3]};
	int members = 0, high = 0;

	if (lines)
		set[0] &= ~(uint64_t {1} << '\n');
	for (unsigned b = 0; b < 256; b++) {
		if (ere_set_has(set, b)) {
			members++;
			high = b >= 0x80;
		}
	}
	// RE2 reads a one-byte class as a character, searched for in UTF-8
	// where a byte above 127 is two: such a byte is paired with the NUL.
	if (members == 1 && high)
		set[0] |= 1;
	out->push_back('[');
	for (unsigned b = 0; b < 256; b++) {
		if (!ere_set_has(set, b))
			continue;
		unsigned e = b;
		while (e < 255 && ere_set_has(set, e + 1))
			e++;
		put_byte(out, b);
		if (e > b) {
			out->push_back('-');
			put_byte(out, e);
		}
		b = e;
	}
	// An empty set: a class that no byte is in.
	if (members == 0)
		out->append("^\\x00-\\xff");
	out->push_back(']');
}

// What a translation is for: one file, or runs of "id|file" lines, where
// "^" is true (at the file's start) or false (later) and "$" also matches at
// a NUL: every line whose file matches is found, and a few others may be.
enum class ere_form {
	file,
	lines_at_start,
	lines_later,
};

// Appends the node n of tree, which the translation takes, to out in form.
static void
translate(const ere_tree *tree, int n, ere_form form, std::string *out)
{
	const ere_node &node = tree->nodes[n];
	const ere_token &token = node.token;
	int lines = form != ere_form::file;

	switch (node.op) {
	case ere_op::alt: {
		// The alternatives sorted (which texts match does not depend
		// on their order): RE2 then shares their common prefixes.
		size_t start = out->size();
		std::vector<size_t> ends;
		for (size_t i = 0; i < node.kids.size(); i++) {
			if (i > 0)
				out->push_back('|');
			translate(tree, node.kids[i], form, out);
			ends.push_back(out->size());
		}
		std::vector<std::string_view> texts;
		std::string_view all = *out;
		for (size_t i = 0, from = start; i < ends.size();
		     from = ends[i++] + 1)
			texts.push_back(all.substr(from, ends[i] - from));
		if (std::is_sorted(texts.begin(), texts.end()))
			break;
		std::sort(texts.begin(), texts.end());
		std::string sorted;
		sorted.reserve(out->size() - start);
		for (size_t i = 0; i < texts.size(); i++) {
			if (i > 0)
				sorted.push_back('|');
			sorted.append(texts[i]);
		}
		out->replace(start, std::string::npos, sorted);
		break;
	}
	case ere_op::cat:
		for (int kid : node.kids)
			translate(tree, kid, form, out);
		break;
	case ere_op::group:
		out->append("(?:");
		translate(tree, node.kids[0], form, out);
		out->push_back(')');
		break;
	case ere_op::repeat: {
		translate(tree, node.kids[0], form, out);
		char bounds[32];
		if (token.max == ERE_UNBOUNDED && token.min <= 1)
			snprintf(bounds, sizeof(bounds), "%c",
			    token.min == 0 ? '*' : '+');
		else if (token.min == 0 && token.max == 1)
			snprintf(bounds, sizeof(bounds), "?");
		else if (token.max == ERE_UNBOUNDED)
			snprintf(bounds, sizeof(bounds), "{%u,}", token.min);
		else
			snprintf(bounds, sizeof(bounds), "{%u,%u}", token.min,
			    token.max);
		out->append(bounds);
		// Lazy: the same texts match, and a search ends at the first
		// match where a greedy "^(a|b)*" reads on to the text's end.
		out->push_back('?');
		break;
	}
	case ere_op::bytes:
		if (token.kind == ere_kind::any)
			out->append(lines ? "[^\\n]" : ".");
		else if (token.kind == ere_kind::literal && token.c < 0x80
		    && !(tree->icase && ere_is_letter(token.c))
		    && !(lines && token.c == '\n'))
			put_byte(out, token.c);
		else // a newline, which no file holds, is a class of none
			put_set(out, node.set, lines);
		break;
	case ere_op::bol:
		out->append(form == ere_form::file	   ? "^"
			: form == ere_form::lines_at_start ? "(?:)"
							   : "[^\\x00-\\xff]");
		break;
	case ere_op::eol:
		out->append(lines ? "(?:$|\\x00[^\\n]*$)" : "$");
		break;
	case ere_op::other:
		break;
	}
}

void
ere_translate(const ere_tree *tree, std::string *out)
{
	out->clear();
	translate(tree, 0, ere_form::file, out);
}

void
ere_translate_lines(const ere_tree *tree, std::string *out)
{
	// From a "|" on: the file matches at its start, with "^" true, or
	// further on, where "^" is false (the same when it has none).
	out->assign("(?m)\\|(?:");
	for (const ere_node &node : tree->nodes) {
		if (node.op == ere_op::bol) {
			translate(tree, 0, ere_form::lines_at_start, out);
			out->push_back('|');
			break;
		}
	}
	out->append("[^\\n]*(?:");
	translate(tree, 0, ere_form::lines_later, out);
	out->append("))");
}
