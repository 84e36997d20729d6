#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "pattern/ere_lex.h"
#include "pattern/ere_translate.h"

// A set of bytes.
struct byte_set {
	uint64_t words[4];
};

// Adds the bytes from first to last to set.
static void
set_add(byte_set *set, unsigned first, unsigned last)
{
	for (unsigned b = first; b <= last; b++)
		set->words[b >> 6] |= uint64_t {1} << (b & 63);
}

// Returns 1 when set holds byte b.
static int
set_has(const byte_set *set, unsigned b)
{
	return (set->words[b >> 6] >> (b & 63)) & 1;
}

// Returns 1 when b is an ASCII letter.
static int
is_letter(unsigned b)
{
	return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

// A character class of the C locale: its name and the byte ranges it holds.
struct class_range {
	unsigned char first, last;
};
struct char_class {
	const char *name;
	class_range ranges[4];
	int nranges;
	int cased; // upper or lower, left to regexec under REG_ICASE
};

static constexpr char_class CLASSES[] = {
    {"alpha", {{'A', 'Z'}, {'a', 'z'}}, 2, 0},
    {"digit", {{'0', '9'}}, 1, 0},
    {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}, 3, 0},
    {"upper", {{'A', 'Z'}}, 1, 1},
    {"lower", {{'a', 'z'}}, 1, 1},
    {"space", {{'\t', '\r'}, {' ', ' '}}, 2, 0},
    {"blank", {{'\t', '\t'}, {' ', ' '}}, 2, 0},
    {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}, 4, 0},
    {"print", {{' ', '~'}}, 1, 0},
    {"graph", {{'!', '~'}}, 1, 0},
    {"cntrl", {{0, 0x1f}, {0x7f, 0x7f}}, 2, 0},
    {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}, 3, 0},
};

// Adds the class named by pattern[start, end) to set; returns 0 when it is
// no class this translation takes.
static int
add_class(byte_set *set, const char *name, size_t length, int icase)
{
	for (const char_class &cls : CLASSES) {
		if (strlen(cls.name) != length
		    || memcmp(cls.name, name, length) != 0)
			continue;
		if (icase && cls.cased)
			return 0;
		for (int r = 0; r < cls.nranges; r++)
			set_add(set, cls.ranges[r].first, cls.ranges[r].last);
		return 1;
	}
	return 0;
}

// Returns 1 when the range from first to last is read alike under REG_ICASE
// by both C libraries: all small letters, all capitals, or no letter.
static int
range_folds_plainly(unsigned first, unsigned last)
{
	if (first >= 'a' && last <= 'z')
		return 1;
	if (first >= 'A' && last <= 'Z')
		return 1;
	for (unsigned b = first; b <= last; b++)
		if (is_letter(b))
			return 0;
	return 1;
}

// Reads the list of the bracket expression pattern[start, end), which is
// closed, into *set (negated as written, letters folded under icase);
// returns 0 when it holds what the translation leaves to regexec.
static int
read_bracket(
    const char *pattern, size_t start, size_t end, int icase, byte_set *set)
{
	size_t j = start + 1, last = end - 1; // pattern[last] is the "]"
	int negate = 0;

	*set = {};
	if (pattern[j] == '^') {
		negate = 1;
		j++;
	}
	// The lexer found the end: a "]" before it is the first member.
	while (j < last) {
		if (ere_element_opens(pattern, j)) {
			size_t close = ere_element_end(pattern, j);
			if (pattern[j + 1] != ':'
			    || !add_class(
				set, pattern + j + 2, close - j - 4, icase))
				return 0;
			j = close;
			// A class cannot begin a range.
			if (pattern[j] == '-' && j + 1 < last)
				return 0;
			continue;
		}
		unsigned lo = static_cast<unsigned char>(pattern[j++]), hi = lo;
		if (pattern[j] == '-' && j + 1 < last) {
			if (ere_element_opens(pattern, j + 1))
				return 0;
			hi = static_cast<unsigned char>(pattern[j + 1]);
			j += 2;
			// Collation beyond ASCII is each library's own.
			if (lo > hi || hi > 0x7f)
				return 0;
			if (icase && !range_folds_plainly(lo, hi))
				return 0;
			// A range ending where another begins: "a-c-e".
			if (pattern[j] == '-' && j + 1 < last)
				return 0;
		}
		set_add(set, lo, hi);
	}
	if (icase) {
		for (unsigned b = 'A'; b <= 'Z'; b++) {
			if (set_has(set, b) || set_has(set, b | 0x20)) {
				set_add(set, b, b);
				set_add(set, b | 0x20, b | 0x20);
			}
		}
	}
	if (negate) {
		for (uint64_t &word : set->words)
			word = ~word;
	}
	return 1;
}

// Sets *set to the bytes the atom token of pattern takes (a literal, "." or
// a bracket expression), letters in either case under icase; returns 0 for
// another token or what the translation leaves to regexec.
static int
atom_bytes(
    const char *pattern, const ere_token &token, int icase, byte_set *set)
{
	*set = {};
	switch (token.kind) {
	case ere_kind::literal:
		set_add(set, token.c, token.c);
		if (icase && is_letter(token.c)) {
			set_add(set, token.c | 0x20, token.c | 0x20);
			set_add(set, token.c & ~0x20u, token.c & ~0x20u);
		}
		return 1;
	case ere_kind::any:
		set_add(set, 0, 255);
		return 1;
	case ere_kind::bracket:
		return token.closed
		    && read_bracket(
			pattern, token.start, token.end, icase, set);
	default:
		return 0;
	}
}

int
ere_atom_bytes(
    const char *pattern, const ere_token *token, int icase, uint64_t bytes[4])
{
	byte_set set;

	if (!atom_bytes(pattern, *token, icase != 0, &set))
		return 0;
	memcpy(bytes, set.words, sizeof(set.words));
	return 1;
}

// Appends byte b to out as the automaton reads it plainly.
static void
put_byte(std::string *out, unsigned b)
{
	char hex[8];

	if ((b >= '0' && b <= '9') || is_letter(b)) {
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
put_set(std::string *out, const byte_set *original, int lines)
{
	byte_set set_with_nul = *original;
	const byte_set *set = &set_with_nul;
	int members = 0, high = 0;

	if (lines)
		set_with_nul.words[0] &= ~(uint64_t {1} << '\n');

	for (unsigned b = 0; b < 256; b++) {
		if (set_has(set, b)) {
			members++;
			high = b >= 0x80;
		}
	}
	// RE2 reads a class of one byte as that character, and a run of
	// characters that alternatives begin with as text it searches for in
	// UTF-8, where a byte above 127 is two: such a byte goes into a class
	// of two with the NUL, which a text never holds.
	if (members == 1 && high)
		set_add(&set_with_nul, 0, 0);
	out->push_back('[');
	int any = 0;
	for (unsigned b = 0; b < 256; b++) {
		if (!set_has(set, b))
			continue;
		unsigned e = b;
		while (e < 255 && set_has(set, e + 1))
			e++;
		put_byte(out, b);
		if (e > b) {
			out->push_back('-');
			put_byte(out, e);
		}
		any = 1;
		b = e;
	}
	// An empty set: a class that no byte is in.
	if (!any)
		out->append("^\\x00-\\xff");
	out->push_back(']');
}

// What can end a match of a part of the pattern: the bytes its last byte
// can be, and whether it matches the empty text.
struct match_end {
	byte_set last;
	int empty;
};

// Sets *end to what ends a match of a part followed by another whose match
// ends as next does.
static void
end_then(match_end *end, const match_end &next)
{
	if (!next.empty)
		end->last = next.last;
	else
		for (int w = 0; w < 4; w++)
			end->last.words[w] |= next.last.words[w];
	end->empty = end->empty && next.empty;
}

// What a translation is for: the file of one line, or runs of whole lines
// in which each line's file begins after its first "|" and ends at its
// newline or its first NUL. In runs, "^" is read as true (at the file's
// start) or false (anywhere later), and "$" also matches at a NUL, with the
// rest of the line: a line whose file matches is always found, a few others
// may be.
enum class ere_form {
	file,
	lines_at_start,
	lines_later,
};

// The translation under way: the pattern, the token being read and the
// text so far.
struct translation {
	const char *pattern;
	ere_token token;
	int icase;
	std::string *out;
	unsigned anchors; // the anchors read so far
	ere_form form;
	unsigned starts; // the "^" read so far
};

// What no byte matches.
static constexpr const char NO_BYTE[] = "[^\\x00-\\xff]";

// Moves to the next token.
static void
advance(translation *t)
{
	t->token = ere_lex(t->pattern, t->token.end);
}

static int translate_alternatives(
    translation *t, match_end *end, ere_last_bytes *last);

// Puts the alternatives at the end of out, which begin at starts (each
// after the "|" that ends the one before), in the order of their bytes.
// Which texts match, and where the leftmost match begins, do not depend on
// the order; the automaton shares the text that neighbouring alternatives
// begin with, so a list of names in any order becomes a tree of their
// prefixes, and each state of it holds a few alternatives, not all of them.
static void
sort_alternatives(std::string *out, std::vector<size_t> *starts)
{
	size_t count = starts->size();

	if (count < 2)
		return;
	std::vector<std::string_view> texts;
	std::string_view all = *out;
	for (size_t i = 0; i < count; i++) {
		size_t end = i + 1 < count ? (*starts)[i + 1] - 1 : out->size();
		texts.push_back(all.substr((*starts)[i], end - (*starts)[i]));
	}
	if (std::is_sorted(texts.begin(), texts.end()))
		return;
	std::sort(texts.begin(), texts.end());
	std::string sorted;
	sorted.reserve(out->size() - (*starts)[0]);
	for (size_t i = 0; i < count; i++) {
		if (i > 0)
			sorted.push_back('|');
		sorted.append(texts[i]);
	}
	out->replace((*starts)[0], std::string::npos, sorted);
}

// Translates one atom and the repetition after it, if any, setting *end to
// what ends a match of them; returns 0 when they are left to regexec.
static int
translate_piece(translation *t, match_end *end)
{
	const ere_token &token = t->token;
	std::string *out = t->out;
	unsigned anchors = t->anchors;

	*end = {};

	switch (token.kind) {
	case ere_kind::literal:
	case ere_kind::any:
	case ere_kind::bracket: {
		byte_set set;
		int lines = t->form != ere_form::file;
		if (!atom_bytes(t->pattern, token, t->icase, &set))
			return 0;
		end->last = set;
		if (token.kind == ere_kind::any)
			out->append(lines ? "[^\\n]" : ".");
		else if (token.kind == ere_kind::literal && token.c < 0x80
		    && !(t->icase && is_letter(token.c))
		    && !(lines && token.c == '\n'))
			put_byte(out, token.c);
		else // a newline, which no file holds, is a class of none
			put_set(out, &set, lines);
		break;
	}
	case ere_kind::open:
		out->append("(?:");
		advance(t);
		if (!translate_alternatives(t, end, nullptr)
		    || token.kind != ere_kind::close)
			return 0;
		out->push_back(')');
		break;
	case ere_kind::bol:
		if (t->form == ere_form::file)
			out->push_back('^');
		else
			out->append(t->form == ere_form::lines_at_start
				? "(?:)"
				: NO_BYTE);
		end->empty = 1;
		t->anchors++;
		t->starts++;
		break;
	case ere_kind::eol:
		out->append(
		    t->form == ere_form::file ? "$" : "(?:$|\\x00[^\\n]*$)");
		end->empty = 1;
		t->anchors++;
		break;
	default:
		return 0;
	}
	advance(t);
	if (token.kind != ere_kind::repeat)
		return 1;
	// A repeated anchor, or one in a repeated group: glibc's regexec
	// finds matches there that are none.
	if (t->anchors != anchors || token.max < token.min)
		return 0;
	if (token.min == 0)
		end->empty = 1;
	if (token.max == 0)
		end->last = {};
	if (token.max == ERE_UNBOUNDED && token.min <= 1) {
		out->push_back(token.min == 0 ? '*' : '+');
	} else if (token.min == 0 && token.max == 1) {
		out->push_back('?');
	} else {
		if (token.min > ERE_TRANSLATE_MAX_BOUND
		    || (token.max != ERE_UNBOUNDED
			&& token.max > ERE_TRANSLATE_MAX_BOUND))
			return 0;
		char bounds[32];
		if (token.max == ERE_UNBOUNDED)
			snprintf(bounds, sizeof(bounds), "{%u,}", token.min);
		else
			snprintf(bounds, sizeof(bounds), "{%u,%u}", token.min,
			    token.max);
		out->append(bounds);
	}
	// As few as may be: which texts match stays, and a search that only
	// asks whether a text matches ends at the first match it meets,
	// where a greedy repetition ("^(a|b)*") would read every text to its
	// end in search of a longer one.
	out->push_back('?');
	advance(t);
	// Two repetitions in a row: POSIX leaves them undefined.
	return token.kind != ere_kind::repeat;
}

// Translates alternatives up to the end of the pattern or of its group,
// setting *end to what ends a match of them and, when last is not null, *last
// to the bytes a matching text ends with; returns 0 when they are left to
// regexec, an empty one included.
static int
translate_alternatives(translation *t, match_end *end, ere_last_bytes *last)
{
	std::vector<size_t> starts = {t->out->size()};

	*end = {};
	if (last != nullptr)
		*last = {1, {}};
	for (;;) {
		ere_kind kind = t->token.kind;
		if (kind == ere_kind::end || kind == ere_kind::close
		    || kind == ere_kind::alt)
			return 0;
		// The alternative so far, and before its last piece.
		match_end branch = {{}, 1}, before = branch;
		int eol_last = 0;
		while (kind != ere_kind::end && kind != ere_kind::close
		    && kind != ere_kind::alt) {
			match_end piece;
			eol_last = kind == ere_kind::eol;
			if (!translate_piece(t, &piece))
				return 0;
			before = branch;
			end_then(&branch, piece);
			kind = t->token.kind;
		}
		for (int w = 0; w < 4; w++)
			end->last.words[w] |= branch.last.words[w];
		end->empty = end->empty || branch.empty;
		// A text this alternative matches ends with what came before
		// its final "$", when that matches no empty text.
		if (last != nullptr) {
			if (!eol_last || before.empty)
				last->known = 0;
			for (int w = 0; w < 4; w++)
				last->bits[w] |= before.last.words[w];
		}
		if (kind != ere_kind::alt) {
			sort_alternatives(t->out, &starts);
			return 1;
		}
		t->out->push_back('|');
		starts.push_back(t->out->size());
		advance(t);
	}
}

// Translates pattern in form, appending it to *out; sets *starts to the
// number of "^" in it. Returns 0 when it is left to regexec.
static int
translate_in(const char *pattern, int icase, ere_form form, std::string *out,
    ere_last_bytes *last, unsigned *starts)
{
	translation t
	    = {pattern, ere_lex(pattern, 0), icase != 0, out, 0, form, 0};
	match_end end;

	// A ")" left over has no "(": each library reads it its own way.
	int taken = translate_alternatives(&t, &end, last)
	    && t.token.kind == ere_kind::end;
	*starts = t.starts;
	return taken;
}

int
ere_translate(
    const char *pattern, int icase, std::string *out, ere_last_bytes *last)
{
	unsigned starts;

	out->clear();
	return translate_in(pattern, icase, ere_form::file, out, last, &starts);
}

int
ere_takes(const char *pattern, int icase)
{
	std::string out;
	ere_last_bytes last;

	return ere_translate(pattern, icase, &out, &last);
}

int
ere_translate_lines(const char *pattern, int icase, std::string *out)
{
	std::string later;
	unsigned starts;

	// From a "|" on: the file matches at its start, with "^" true, or
	// further on, where "^" is false (the same when it has none).
	if (!translate_in(pattern, icase, ere_form::lines_later, &later,
		nullptr, &starts))
		return 0;
	out->assign("(?m)\\|(?:");
	if (starts > 0) {
		if (!translate_in(pattern, icase, ere_form::lines_at_start, out,
			nullptr, &starts))
			return 0;
		out->push_back('|');
	}
	out->append("[^\\n]*(?:");
	out->append(later);
	out->append("))");
	return 1;
}
