#include <string.h>

#include "pattern/ere_quote.h"
#include "support/diag.h"

// The characters that are special somewhere in an extended expression. "]"
// and "}" stand for themselves outside a bracket or an interval, but the
// literal prefilter reads only their escaped forms as plain characters.
static constexpr char SPECIALS[] = ".[]\\()*+?{}|^$";

char *
ere_escape(std::string_view text)
{
	size_t size = text.size() * 2 + 1;
	char *out = static_cast<char *>(alloc_or_die(size));
	size_t n = 0;

	for (char c : text) {
		if (c != '\0' && strchr(SPECIALS, c) != nullptr)
			out[n++] = '\\';
		out[n++] = c;
	}
	out[n] = '\0';
	return out;
}

char *
ere_substring(std::string_view text)
{
	if (!text.empty())
		return ere_escape(text);
	char *out = static_cast<char *>(alloc_or_die(2));
	memcpy(out, "^", 2);
	return out;
}
