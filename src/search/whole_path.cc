#include <string.h>

#include <string>

#include "pattern/ere_quote.h"
#include "pattern/literal.h"
#include "search/whole_path.h"
#include "support/diag.h"

// Appends text to out with the extended syntax's special characters
// escaped.
static void
append_escaped(std::string *out, std::string_view text)
{
	char *escaped = ere_escape(text);
	out->append(escaped);
	free(escaped);
}

// The bytes of the tails of an absolute path's directories beyond its own,
// above which its pattern takes the last component alone: the tails grow
// as the square of the number of "/"s.
static constexpr size_t MAX_TAILS_SIZE = 16384;

// Returns the bytes of the directories' tails that follow each "/" of path
// before its last one, at last.
static size_t
tails_size(std::string_view path, size_t last)
{
	size_t size = 0;
	for (size_t i = 0; i < last; i++) {
		if (path[i] == '/')
			size += last - i;
	}
	return size;
}

char *
whole_path_pattern(std::string_view path)
{
	std::string pattern = "^";
	size_t last = path.rfind('/');

	if (!path.starts_with('/')) {
		append_escaped(&pattern, path);
	} else if (tails_size(path, last) > MAX_TAILS_SIZE) {
		// So many directories that the tails would make a pattern
		// too large to compile: any entry that ends in the last
		// component, the whole path left to whole_path_keep.
		pattern.assign("(^|/)");
		append_escaped(&pattern, path.substr(last + 1));
	} else {
		// The directories: the path's own, then each tail of it
		// that follows a "/", longest first; none of them is empty.
		pattern += '(';
		append_escaped(&pattern, path.substr(0, last + 1));
		for (size_t i = 0; i < last; i++) {
			if (path[i] != '/')
				continue;
			pattern += '|';
			append_escaped(&pattern, path.substr(i + 1, last - i));
		}
		pattern += ")?";
		append_escaped(&pattern, path.substr(last + 1));
	}
	pattern += '$';
	char *out = static_cast<char *>(alloc_or_die(pattern.size() + 1));
	memcpy(out, pattern.c_str(), pattern.size() + 1);
	return out;
}

// Returns whether a and b are the same bytes, in either case with icase.
static bool
same_text(std::string_view a, std::string_view b, bool icase)
{
	if (a.size() != b.size())
		return false;
	if (!icase)
		return a == b;
	for (size_t i = 0; i < a.size(); i++) {
		if (ascii_lower(static_cast<unsigned char>(a[i]))
		    != ascii_lower(static_cast<unsigned char>(b[i])))
			return false;
	}
	return true;
}

bool
whole_path_names(std::string_view entry, std::string_view prefix,
    std::string_view path, bool icase)
{
	if (same_text(entry, path, icase))
		return true;
	if (entry.starts_with('/') || !path.starts_with('/'))
		return false;
	while (!prefix.empty() && prefix.back() == '/')
		prefix.remove_suffix(1);
	return path.size() == prefix.size() + 1 + entry.size()
	    && path[prefix.size()] == '/'
	    && same_text(path.substr(0, prefix.size()), prefix, icase)
	    && same_text(path.substr(prefix.size() + 1), entry, icase);
}

void
whole_path_keep(port_table *ports, file_hits *hits, uint32_t criteria,
    std::string_view path, bool icase)
{
	hit_reader names;

	// A relative path's pattern matches the entry equal to it alone.
	if (!path.starts_with('/'))
		return;
	hit_reader_open(&names, hits);
	for (size_t r = 0; r < ports->nrecords; r++) {
		port_record *record = ports->records[r];
		if (record->match != criteria)
			continue;
		uint32_t kept = NO_HIT, last = NO_HIT;
		for (uint32_t hit = file_hits_first(hits, r); hit != NO_HIT;
		     hit = file_hits_next(hits, hit)) {
			std::string_view entry = hit_reader_name(&names, hit);
			if (!whole_path_names(
				entry, record->prefix, path, icase))
				continue;
			if (last == NO_HIT)
				kept = hit;
			else
				hits->hits[last].next = hit;
			last = hit;
		}
		if (last != NO_HIT)
			hits->hits[last].next = NO_HIT;
		hits->first[r] = kept;
		hits->last[r] = last;
		if (kept == NO_HIT)
			record->match &= ~CRIT_FILE;
	}
	hit_reader_close(&names);
}
