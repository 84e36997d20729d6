/*
 * Turns an output code into its label, name, kind and value. Two tables indexed by code - 1 answer
 * the lookups, and the static_asserts stop the build when an entry is out of place. The lookups do
 * not check their code, so callers ask out_field_printable first. Values are views into the
 * record's or the flavor table's text, or into the name or path given, and last only as long as
 * that text.
 */
#include <iterator>

#include "search/out_fields.h"

// The fields with a value, indexed by code - 1; rawfiles' slot is empty.
static constexpr struct {
	// Not needed for the lookups, which go by position; it lets the check below compare position
	// and code.
	out_code code;
	const char *label;
	char *port_record::*field; // null for a field made from others
	out_kind kind;
} out_fields[] = {
    {OUT_NAME, "Port:", &port_record::name, OUT_TEXT},
    {OUT_PATH, "Path:", &port_record::path, OUT_TEXT},
    {OUT_INFO, "Info:", &port_record::comment, OUT_TEXT},
    {OUT_MAINT, "Maint:", &port_record::maint, OUT_TEXT},
    {OUT_CAT, "Index:", &port_record::categories, OUT_WORDS},
    {OUT_FDEP, "F-deps:", &port_record::fdep, OUT_WORDS},
    {OUT_EDEP, "E-deps:", &port_record::edep, OUT_WORDS},
    {OUT_PDEP, "P-deps:", &port_record::pdep, OUT_WORDS},
    {OUT_BDEP, "B-deps:", &port_record::bdep, OUT_WORDS},
    {OUT_RDEP, "R-deps:", &port_record::rdep, OUT_WORDS},
    {OUT_WWW, "WWW:", &port_record::www, OUT_TEXT},
    {OUT_RAWFILES, nullptr, nullptr, OUT_TEXT},
    {OUT_PKG, "Pkg:", nullptr, OUT_TEXT},
    {OUT_VERSION, "Version:", nullptr, OUT_TEXT},
    {OUT_ORIGIN, "Origin:", nullptr, OUT_TEXT},
};

static constexpr bool
out_fields_indexed_by_code()
{
	for (size_t i = 0; i < std::size(out_fields); i++) {
		if (out_fields[i].code != static_cast<int>(i) + 1)
			return false;
	}
	return true;
}
static_assert(out_fields_indexed_by_code());
// The order check walks only the entries present, so a field missing at the end is caught here.
static_assert(std::size(out_fields) == OUT_LAST);

static constexpr bool
keywords_indexed_by_code()
{
	for (size_t i = 0; i < std::size(out_keywords); i++) {
		if (out_keywords[i].code != static_cast<int>(i) + 1)
			return false;
	}
	return true;
}
// out_field_name depends on this order in the same way.
static_assert(keywords_indexed_by_code());

bool
out_field_printable(int code)
{
	return code >= OUT_NAME && code <= OUT_LAST && code != OUT_RAWFILES;
}

const char *
out_field_label(int code)
{
	return out_fields[code - 1].label;
}

std::string_view
out_field_name(int code)
{
	return out_keywords[code - 1].word;
}

out_kind
out_field_kind(int code)
{
	return out_fields[code - 1].kind;
}

std::string_view
package_of(std::string_view name)
{
	// Package names may hold dashes themselves: "py311-foo-bar-2.0_1,1" is cut at index 13, before
	// the version.
	size_t dash = name.rfind('-');
	return dash == std::string_view::npos ? name : name.substr(0, dash);
}

std::string_view
version_of_name(std::string_view name)
{
	size_t dash = name.rfind('-');
	// For a name ending in its dash, dash + 1 equals the size, which substr accepts and answers
	// with an empty view.
	return dash == std::string_view::npos ? std::string_view()
					      : name.substr(dash + 1);
}

std::string_view
origin_of_path(std::string_view path)
{
	// Stopping at one character keeps "/" from becoming empty and back() from being called on an
	// empty path.
	while (path.size() > 1 && path.back() == '/')
		path.remove_suffix(1);
	size_t last = path.rfind('/');
	if (last == std::string_view::npos || last == 0)
		return last == 0 ? path.substr(1) : path;
	// last is above 0 here, so last - 1 cannot wrap. In "/usr/ports/security/sudo" last is 19 and
	// before is 10, which leaves "security/sudo".
	size_t before = path.rfind('/', last - 1);
	return before == std::string_view::npos ? path
						: path.substr(before + 1);
}

out_value
out_field_value(
    const port_record *record, int code, const flavor_table *flavors)
{
	switch (code) {
	case OUT_PKG:
		return {package_of(record->name), {}};
	case OUT_VERSION:
		return {version_of_name(record->name), {}};
	case OUT_ORIGIN: {
		const char *flavor = flavors != nullptr
		    ? flavor_table_find(flavors, record->id)
		    : nullptr;
		return {origin_of_path(record->path),
		    flavor != nullptr ? std::string_view(flavor)
				      : std::string_view()};
	}
	default:
		// Rawfiles has a null member pointer and must not get here; the record's field must be a
		// real string, since a view cannot be made from null.
		return {record->*out_fields[code - 1].field, {}};
	}
}
