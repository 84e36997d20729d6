#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "support/line_id.h"

TEST(LineId, ReadsTheTextBeforeTheBarAsStrtoullDoes)
{
	static const struct {
		std::string line;
		uint32_t id;
		bool exact;
	} cases[] = {
	    {"0|a", 0, true},
	    {"7|a", 7, true},
	    {"123|a|b", 123, true},
	    {"4294967295|a", 4294967295u, true},
	    // Too large: cut to 32 bits, as the cast of strtoull's value is.
	    {"4294967296|a", 0, false},
	    {"4294967301|a", 5, false},
	    {"123456789012|a", static_cast<uint32_t>(123456789012ull), false},
	    {"9999999999999999999|a",
		static_cast<uint32_t>(9999999999999999999ull), false},
	    // Beyond 64 bits strtoull gives its largest value.
	    {"99999999999999999999999|a", 0xffffffffu, false},
	    {"007|a", 7, false},
	    {"00|a", 0, false},
	    {"0000000004|a", 4, false},
	    {" 5|a", 5, false},
	    {"+5|a", 5, false},
	    {"-1|a", 0xffffffffu, false},
	    {"5abc|a", 5, false},
	    {"abc|a", 0, false},
	    {"|a", 0, false},
	    // The id ends at the first bar, whatever follows.
	    {"12|34|a", 12, true},
	    {"12\n|a", 12, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		const char *line = c.line.c_str();
		const char *bar = strchr(line, '|');
		bool exact = !c.exact;
		EXPECT_EQ(read_line_id(line, bar, &exact), c.id);
		EXPECT_EQ(exact, c.exact);
		EXPECT_EQ(read_line_id(line, bar, nullptr), c.id);
		// Nothing behind the bar is read: the same id without it.
		std::string before(line, static_cast<size_t>(bar - line));
		before += '|';
		EXPECT_EQ(read_line_id(before.data(),
			      before.data() + (bar - line), nullptr),
		    c.id);
	}
}
