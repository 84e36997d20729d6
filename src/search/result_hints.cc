#include <sys/stat.h>

#include <string.h>
#include <unistd.h>

#include <string_view>

#include "search/result_hints.h"
#include "support/hint.h"
#include "support/lines.h"

bool
hints_for_a_user(void)
{
	return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
}

bool
nothing_selected(const port_table *ports, const search_options *opts)
{
	for (size_t r = 0; r < ports->nrecords; r++) {
		if (ports->records[r]->match == opts->criteria)
			return false;
	}
	return true;
}

// The count of license-only ports while the plist is read: a port's lines
// stand together, so a port ends where the id changes.
struct license_count {
	std::string_view id; // of the port being read; empty before the first
	char id_bytes[16];
	bool only_licenses; // every line of that port so far
	license_lists counts;
};

static bool
is_license_file(std::string_view entry)
{
	static constexpr std::string_view dir = "share/licenses/";
	size_t at = entry.find(dir);
	while (at != std::string_view::npos) {
		if (at == 0 || entry[at - 1] == '/')
			return true;
		at = entry.find(dir, at + 1);
	}
	return false;
}

static void
end_port(license_count *c)
{
	if (c->id.empty())
		return;
	c->counts.lists++;
	if (c->only_licenses)
		c->counts.license_only++;
}

// Counts one line of the plist, length bytes at line.
static void
count_line(license_count *c, const char *line, size_t length)
{
	std::string_view text(line, length);
	size_t bar = text.find('|');
	// Damaged lines are no business of a hint.
	if (bar == std::string_view::npos || bar == 0
	    || bar > sizeof(c->id_bytes))
		return;
	std::string_view id = text.substr(0, bar);
	if (id != c->id) {
		end_port(c);
		memcpy(c->id_bytes, id.data(), id.size());
		c->id = std::string_view(c->id_bytes, id.size());
		c->only_licenses = true;
	}
	if (c->only_licenses && !is_license_file(text.substr(bar + 1)))
		c->only_licenses = false;
}

license_lists
count_license_lists(int plist_fd, off_t size)
{
	license_count c {};
	byte_source whole = {nullptr, plist_fd, 0, size, nullptr};
	line_cursor cursor;
	cursor_line line;

	line_cursor_open(&cursor, &whole, 1024 * 1024);
	while (line_cursor_line(&cursor, true, &line))
		count_line(&c, line.bytes, line.length);
	if (line_cursor_close(&cursor) != READ_FAILED)
		end_port(&c);
	return c.counts;
}

void
empty_file_search_hints(const char *file_pattern, int plist_fd)
{
	std::string_view pattern(file_pattern);
	if (pattern.starts_with("/") || pattern.starts_with("^/"))
		hint_print("packing-list entries are stored relative to their "
			   "port's prefix (bin/sudo, not /usr/local/bin/sudo); "
			   "-W takes an installed path");
	struct stat sb;
	if (plist_fd == -1 || fstat(plist_fd, &sb) != 0)
		return;
	license_lists counts = count_license_lists(plist_fd, sb.st_size);
	if (counts.license_only > 0)
		hint_print("%zu of the store's %zu packing lists hold only "
			   "license files: those ports' files are known once "
			   "they are built",
		    counts.license_only, counts.lists);
}
