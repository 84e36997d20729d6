#include <string_view>

#include "search/fields.h"

// The names and values the command line and the store rely on are the
// rows' places in the table.
static_assert(criterion_bit_of("name") == CRIT_NAME);
static_assert(criterion_bit_of("key") == CRIT_KEY);
static_assert(criterion_bit_of("path") == CRIT_PATH);
static_assert(criterion_bit_of("info") == CRIT_INFO);
static_assert(criterion_bit_of("maint") == CRIT_MAINT);
static_assert(criterion_bit_of("cat") == CRIT_CAT);
static_assert(criterion_bit_of("fdep") == CRIT_FDEP);
static_assert(criterion_bit_of("edep") == CRIT_EDEP);
static_assert(criterion_bit_of("pdep") == CRIT_PDEP);
static_assert(criterion_bit_of("bdep") == CRIT_BDEP);
static_assert(criterion_bit_of("rdep") == CRIT_RDEP);
static_assert(criterion_bit_of("dep") == CRIT_DEP);
static_assert(criterion_bit_of("www") == CRIT_WWW);
static_assert(out_code_of("name") == OUT_NAME);
static_assert(out_code_of("path") == OUT_PATH);
static_assert(out_code_of("info") == OUT_INFO);
static_assert(out_code_of("maint") == OUT_MAINT);
static_assert(out_code_of("cat") == OUT_CAT);
static_assert(out_code_of("fdep") == OUT_FDEP);
static_assert(out_code_of("edep") == OUT_EDEP);
static_assert(out_code_of("pdep") == OUT_PDEP);
static_assert(out_code_of("bdep") == OUT_BDEP);
static_assert(out_code_of("rdep") == OUT_RDEP);
static_assert(out_code_of("www") == OUT_WWW);
static_assert(out_code_of("rawfiles") == OUT_RAWFILES);
static_assert(out_code_of("pkg") == OUT_PKG);
static_assert(out_code_of("version") == OUT_VERSION);
static_assert(out_code_of("origin") == OUT_ORIGIN);
// The criteria's bits fit the match word beside CRIT_FILE.
static_assert(FIELD_CRITERIA <= 31);

// Returns whether every row is whole: a criterion has its pattern and
// fields to test, a printable output field its label (and its member or
// maker, which the unit test checks: a function's address is no constant);
// keywords are told apart, and each INDEX column has one row, whose member
// is the one the INDEX parser fills.
static constexpr bool
rows_are_whole()
{
	bool columns[INDEX_FIELDS + 1] = {};
	for (const field_row &row : field_table) {
		if (is_criterion(row)
		    && (row.pattern == nullptr
			|| (row.member == nullptr && row.tests[0] == nullptr)))
			return false;
		if ((row.kind == OUT_TEXT || row.kind == OUT_WORDS)
		    && row.label == nullptr)
			return false;
		if (row.column != 0) {
			if (row.column < 1 || row.column > INDEX_FIELDS
			    || columns[row.column]
			    || index_members[row.column - 1] != row.member)
				return false;
			columns[row.column] = true;
		}
		int same = 0;
		for (const field_row &other : field_table)
			same += std::string_view(other.keyword) == row.keyword;
		if (same != 1)
			return false;
	}
	for (int column = 1; column <= INDEX_FIELDS; column++) {
		if (!columns[column])
			return false;
	}
	return true;
}
static_assert(rows_are_whole());

std::string_view
package_of(std::string_view name)
{
	size_t dash = name.rfind('-');
	return dash == std::string_view::npos ? name : name.substr(0, dash);
}

std::string_view
version_of_name(std::string_view name)
{
	size_t dash = name.rfind('-');
	return dash == std::string_view::npos ? std::string_view()
					      : name.substr(dash + 1);
}

std::string_view
origin_of_path(std::string_view path)
{
	while (path.size() > 1 && path.back() == '/')
		path.remove_suffix(1);
	size_t last = path.rfind('/');
	if (last == std::string_view::npos || last == 0)
		return last == 0 ? path.substr(1) : path;
	size_t before = path.rfind('/', last - 1);
	return before == std::string_view::npos ? path
						: path.substr(before + 1);
}

out_value
pkg_value(const port_record *record, const flavor_table *)
{
	return {package_of(record->name), {}};
}

out_value
version_value(const port_record *record, const flavor_table *)
{
	return {version_of_name(record->name), {}};
}

out_value
origin_value(const port_record *record, const flavor_table *flavors)
{
	const char *flavor = flavors != nullptr
	    ? flavor_table_find(flavors, record->id)
	    : nullptr;
	return {origin_of_path(record->path),
	    flavor != nullptr ? std::string_view(flavor) : std::string_view()};
}

out_value
out_field_value(
    const port_record *record, int code, const flavor_table *flavors)
{
	const field_row *row = output_rows[code];
	if (row->make != nullptr)
		return row->make(record, flavors);
	return {record->*row->member, {}};
}
