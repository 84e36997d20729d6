// The fields of a port, each declared once in field_table: the INDEX
// columns, the search criteria over them and the output fields. The option
// parser, the usage text, the matcher, the printers (normal, -t, -j), the
// output field list and the shells' completions all read it; the criterion
// bits and output codes are the rows' places in it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string_view>

#include "store/flavor_file.h"
#include "store/port_record.h"
#include "support/options.h"

// What a field is as output: none, a text, a list of blank-separated words
// (JSON writes it as an array of them), or the raw layout's file names.
enum out_kind { OUT_NONE, OUT_TEXT, OUT_WORDS, OUT_FILES };

// A field's value: text, and for an origin of a flavor other than the
// port's default, the flavor, to be written after "@" (else empty).
struct out_value {
	std::string_view text;
	std::string_view flavor;
};

// Makes the value of a field that no INDEX column holds from the record's
// fields; flavors gives origins their flavor (may be null: none).
using out_maker
    = out_value (*)(const port_record *record, const flavor_table *flavors);

// The most record fields one criterion tests (-k).
inline constexpr int CRITERION_FIELDS = 7;

// One field. A criterion has a letter, an output field a kind, an INDEX
// field a column; a row may be all three.
struct field_row {
	// Its -o keyword, and the argument's name in the usage text.
	const char *keyword;
	// What the completions say of the output field.
	const char *about;
	// The option of the criterion, and the usage text's words for it.
	char letter;
	const char *meaning;
	// The criterion's pattern.
	const char *search_options::*pattern;
	// The fields the criterion tests when they are more than its own, in
	// order; the list ends at the first null.
	char *port_record::*tests[CRITERION_FIELDS];
	// The criterion's pattern is compiled after all the others.
	bool late;
	// Its INDEX column, from 1 (0 for none), and the record's member that
	// holds it.
	int column;
	char *port_record::*member;
	// The output field's kind and its label in the normal layout.
	out_kind kind;
	const char *label;
	// The maker of a value that no member holds, and whether it needs the
	// store's flavors (the search then loads them).
	out_maker make;
	bool flavored;
};

// The makers of pkg, version and origin.
out_value pkg_value(const port_record *record, const flavor_table *flavors);
out_value version_value(const port_record *record, const flavor_table *flavors);
out_value origin_value(const port_record *record, const flavor_table *flavors);

// Every field. The criteria are in bit order (the first has CRIT_NAME, each
// next one the next bit), which is the usage text's order; the output
// fields in code order (from 1). One row to a line, each opening with
// "{.keyword = ": the build reads the output fields' keywords and abouts
// from here into the completions, so about follows keyword.
// clang-format off
inline constexpr field_row field_table[] = {
    {.keyword = "name", .about = "package name", .letter = 'n', .meaning = "name (name= can be used)", .pattern = &search_options::name, .column = 1, .member = &port_record::name, .kind = OUT_TEXT, .label = "Port:"},
    {.keyword = "key", .letter = 'k', .meaning = "name, comment or dependencies (key= can be used)", .pattern = &search_options::key, .tests = {&port_record::name, &port_record::comment, &port_record::fdep, &port_record::edep, &port_record::pdep, &port_record::bdep, &port_record::rdep}},
    {.keyword = "path", .about = "directory in the ports tree", .letter = 'p', .meaning = "path on the filesystem", .pattern = &search_options::path, .column = 2, .member = &port_record::path, .kind = OUT_TEXT, .label = "Path:"},
    {.keyword = "info", .about = "comment", .letter = 'i', .meaning = "info (comment)", .pattern = &search_options::info, .column = 4, .member = &port_record::comment, .kind = OUT_TEXT, .label = "Info:"},
    {.keyword = "maint", .about = "maintainer", .letter = 'm', .meaning = "maintainer", .pattern = &search_options::maint, .column = 6, .member = &port_record::maint, .kind = OUT_TEXT, .label = "Maint:"},
    {.keyword = "cat", .about = "categories", .letter = 'c', .meaning = "category", .pattern = &search_options::cat, .column = 7, .member = &port_record::categories, .kind = OUT_WORDS, .label = "Index:"},
    {.keyword = "fdep", .about = "fetch dependencies", .letter = 'F', .meaning = "fetch dependencies", .pattern = &search_options::fdep, .column = 13, .member = &port_record::fdep, .kind = OUT_WORDS, .label = "F-deps:"},
    {.keyword = "edep", .about = "extract dependencies", .letter = 'E', .meaning = "extract dependencies", .pattern = &search_options::edep, .column = 11, .member = &port_record::edep, .kind = OUT_WORDS, .label = "E-deps:"},
    {.keyword = "pdep", .about = "patch dependencies", .letter = 'P', .meaning = "patch dependencies", .pattern = &search_options::pdep, .column = 12, .member = &port_record::pdep, .kind = OUT_WORDS, .label = "P-deps:"},
    {.keyword = "bdep", .about = "build dependencies", .letter = 'B', .meaning = "build dependencies", .pattern = &search_options::bdep, .column = 8, .member = &port_record::bdep, .kind = OUT_WORDS, .label = "B-deps:"},
    {.keyword = "rdep", .about = "run dependencies", .letter = 'R', .meaning = "run dependencies", .pattern = &search_options::rdep, .column = 9, .member = &port_record::rdep, .kind = OUT_WORDS, .label = "R-deps:"},
    {.keyword = "dep", .letter = 'D', .meaning = "build or run dependencies", .pattern = &search_options::dep, .tests = {&port_record::bdep, &port_record::rdep}, .late = true},
    {.keyword = "www", .about = "web site", .letter = 'w', .meaning = "www site", .pattern = &search_options::www, .column = 10, .member = &port_record::www, .kind = OUT_TEXT, .label = "WWW:"},
    {.keyword = "rawfiles", .about = "only the matching packing list files, one per line", .kind = OUT_FILES},
    {.keyword = "pkg", .about = "package name without its version", .kind = OUT_TEXT, .label = "Pkg:", .make = pkg_value},
    {.keyword = "version", .about = "version", .kind = OUT_TEXT, .label = "Version:", .make = version_value},
    {.keyword = "origin", .about = "origin, with @flavor for a flavor that is not the default", .kind = OUT_TEXT, .label = "Origin:", .make = origin_value, .flavored = true},
    {.keyword = "prefix", .column = 3, .member = &port_record::prefix},
    {.keyword = "descr", .column = 5, .member = &port_record::descr},
};
// clang-format on

// Returns whether row is that of a criterion.
constexpr bool
is_criterion(const field_row &row)
{
	return row.letter != '\0';
}

// Returns whether row is that of an output field.
constexpr bool
is_output(const field_row &row)
{
	return row.kind != OUT_NONE;
}

// Returns how many rows keep(row) holds for.
template <typename Keep>
constexpr int
count_rows(Keep keep)
{
	int n = 0;
	for (const field_row &row : field_table)
		n += keep(row) ? 1 : 0;
	return n;
}

// How many INDEX-field criteria and output fields there are.
inline constexpr int FIELD_CRITERIA = count_rows(is_criterion);
inline constexpr int OUT_FIELDS = count_rows(is_output);

// The highest output field code.
inline constexpr int OUT_LAST = OUT_FIELDS;

// The rows of the criteria, in bit order: criterion_rows[i] has the bit
// CRIT_NAME << i.
inline constexpr std::array<const field_row *, FIELD_CRITERIA> criterion_rows
    = [] {
	      std::array<const field_row *, FIELD_CRITERIA> rows {};
	      size_t n = 0;
	      for (const field_row &row : field_table) {
		      if (is_criterion(row))
			      rows[n++] = &row;
	      }
	      return rows;
      }();

// The rows of the output fields by code: output_rows[code], null for 0.
inline constexpr std::array<const field_row *, OUT_LAST + 1> output_rows = [] {
	std::array<const field_row *, OUT_LAST + 1> rows {};
	size_t n = 1;
	for (const field_row &row : field_table) {
		if (is_output(row))
			rows[n++] = &row;
	}
	return rows;
}();

// Returns the bit of the criterion of index i in criterion_rows.
constexpr uint32_t
criterion_bit(int i)
{
	return CRIT_NAME << i;
}

// Returns the bit of the criterion keyword names, 0 for none.
constexpr uint32_t
criterion_bit_of(std::string_view keyword)
{
	for (int i = 0; i < FIELD_CRITERIA; i++) {
		if (criterion_rows[i]->keyword == keyword)
			return criterion_bit(i);
	}
	return 0;
}

// Returns the code of the output field keyword names, 0 for none.
constexpr int
out_code_of(std::string_view keyword)
{
	for (int code = 1; code <= OUT_LAST; code++) {
		if (output_rows[code]->keyword == keyword)
			return code;
	}
	return 0;
}

// Returns the row of the output field code, null when code is none.
constexpr const field_row *
out_field_row(int code)
{
	return code >= 1 && code <= OUT_LAST ? output_rows[code] : nullptr;
}

// Returns 1 when code is that of a field with a value of a port (every code
// but 0 and rawfiles).
constexpr bool
out_field_printable(int code)
{
	const field_row *row = out_field_row(code);
	return row != nullptr && row->kind != OUT_FILES;
}

// Returns the label of a printable field in the normal layout ("Port:").
constexpr const char *
out_field_label(int code)
{
	return output_rows[code]->label;
}

// Returns the name of a printable field, its -o keyword ("name").
constexpr std::string_view
out_field_name(int code)
{
	return output_rows[code]->keyword;
}

// Returns how JSON writes a printable field.
constexpr out_kind
out_field_kind(int code)
{
	return output_rows[code]->kind;
}

// Returns the value of the printable field code of a record that has its
// fields; flavors gives origins their flavor (may be null: none).
out_value out_field_value(
    const port_record *record, int code, const flavor_table *flavors);

// The package name without its version: the name up to its last "-", or
// the whole name without one.
std::string_view package_of(std::string_view name);

// The version: what follows the name's last "-", empty without one.
std::string_view version_of_name(std::string_view name);

// The port's directory relative to the ports tree: the path's last two
// components ("security/sudo"), trailing slashes left out; a path of one
// component is that component.
std::string_view origin_of_path(std::string_view path);
