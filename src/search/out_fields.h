// The output fields of a port: their labels in the normal layout, their
// names and kinds in JSON, and their values, read from the record's INDEX
// fields or made from them (pkg, version and origin).
#pragma once

#include <string_view>

#include "store/flavor_file.h"
#include "store/port_record.h"
#include "support/options.h"

// How a field is written in JSON: one string, or an array of the words
// of a field of blank-separated words (categories, dependencies).
enum out_kind { OUT_TEXT, OUT_WORDS };

// A field's value: text, and for an origin of a flavor other than the
// port's default, the flavor, to be written after "@" (else empty).
struct out_value {
	std::string_view text;
	std::string_view flavor;
};

// Returns 1 when code is that of a field with a value of a port (every code
// but 0 and rawfiles).
bool out_field_printable(int code);

// Returns the label of a printable field in the normal layout ("Port:").
const char *out_field_label(int code);

// Returns the name of a printable field, its -o keyword ("name").
std::string_view out_field_name(int code);

// Returns how JSON writes a printable field.
out_kind out_field_kind(int code);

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
