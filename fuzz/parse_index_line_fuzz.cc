// parse_index_line on any line: a line of 13 fields is split in place into
// the record's members, which joined again at "|" give the line back; any
// other line ends the process with 65 and "Cannot parse INDEX line for %s"
// naming its first field. The line is what a reader hands over: the text up
// to its first NUL.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "child.h"
#include "store/port_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// The record's members in INDEX order.
static char *port_record::*const members[INDEX_FIELDS] = {&port_record::name,
    &port_record::path, &port_record::prefix, &port_record::comment,
    &port_record::descr, &port_record::maint, &port_record::categories,
    &port_record::bdep, &port_record::rdep, &port_record::www,
    &port_record::edep, &port_record::pdep, &port_record::fdep};

static void
parse(void *line)
{
	port_record record {};
	record.line = static_cast<std::string *>(line)->data();
	parse_index_line(&record);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string line(reinterpret_cast<const char *>(data), size);
	std::string text = c_text(line);

	if (std::count(text.begin(), text.end(), '|') != INDEX_FIELDS - 1) {
		std::string name = text.substr(0, text.find('|'));
		if (death_sampled(data, size))
			expect_child_end(run_in_child(parse, &line), 65,
			    ": Cannot parse INDEX line for " + name + "\n");
		return 0;
	}
	port_record record {};
	record.line = line.data();
	parse_index_line(&record);
	std::string joined;
	for (int i = 0; i < INDEX_FIELDS; i++) {
		const char *field = record.*members[i];
		check(
		    field >= line.data() && field <= line.data() + text.size(),
		    "a field points outside the line");
		if (i > 0)
			joined += '|';
		joined += field;
	}
	check(joined == text, "the fields do not give the line back");
	check(record.id == 0 && record.files.strings == nullptr
		&& record.match == 0,
	    "the parser touched id, files or match");
	return 0;
}
