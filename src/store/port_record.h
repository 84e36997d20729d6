// One port: its id, the 13 fields of its INDEX line, its files and the
// criteria it meets; the parser of INDEX lines.
//
// An INDEX line is 13 fields separated by "|": name, path, prefix, comment,
// descr, maint, categories, bdep, rdep, www, edep, pdep, fdep. A store index
// line is the id in decimal, "|", and those 13 fields; a store plist line is
// the id, "|" and one file name, which may itself hold "|".
#pragma once

#include <sys/types.h>

#include <stdint.h>

#include "support/string_list.h"

inline constexpr int INDEX_FIELDS = 13;

struct port_record {
	uint32_t id;
	char *path; // field 2, the port's directory, copied whole
	char *line; // the text holding the fields, split in place
	char *name;
	char *prefix;
	char *comment;
	char *descr;
	char *maint;
	char *categories;
	char *fdep;
	char *edep;
	char *pdep;
	char *bdep;
	char *rdep;
	char *www;
	string_list files;
	uint32_t match;
	// A record loaded without its fields (line null) has only its id, name
	// and path, and its line in the index file: line_length bytes from
	// offset line_at.
	off_t line_at;
	size_t line_length;
};

// Splits record->line in place into the 13 fields and sets path and the
// twelve text members. Leaves id, files and match alone.
// Dies: 65 (EX_DATAERR) "Cannot parse INDEX line for %s" (field 1) when the
// line has more or fewer than 13 fields.
void parse_index_line(port_record *record);

// Returns 1 when parse_index_line takes line (exactly 13 fields), else 0.
int index_line_parses(const char *line);

// Ends the program for an INDEX line that parse_index_line does not take,
// naming its first field (the text up to its first "|").
// Dies: 65 (EX_DATAERR) "Cannot parse INDEX line for %s".
[[noreturn]] void index_line_damaged(const char *line);

// Orders two pointers to records by unsigned id: -1, 0 or 1.
int port_record_compare(const void *a, const void *b);

// The record's member for each INDEX position, in line order.
inline constexpr char *port_record::*index_members[INDEX_FIELDS] = {
    &port_record::name,
    &port_record::path,
    &port_record::prefix,
    &port_record::comment,
    &port_record::descr,
    &port_record::maint,
    &port_record::categories,
    &port_record::bdep,
    &port_record::rdep,
    &port_record::www,
    &port_record::edep,
    &port_record::pdep,
    &port_record::fdep,
};
