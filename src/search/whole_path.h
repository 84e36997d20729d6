// -W: the ports that install a file given by its whole path, as an installed
// system names it. An absolute path is the entry equal to it, or a relative
// entry that the port's prefix (its INDEX field 3), a "/" and the entry make
// into it; a relative path is the entry equal to it. The plist scan finds
// the candidates with a file pattern made from the path, which holds its
// last component as fixed text; the prefixes are then checked on the few
// ports found.
#pragma once

#include <string_view>

#include "search/file_hits.h"
#include "store/store.h"
#include "support/options.h"

// Returns, in a new block, the file pattern of -W path: for an absolute path
// it matches the path itself and every relative entry that is a tail of it
// after one of its "/"s ("^(/usr/local/bin/|usr/local/bin/|local/bin/|bin/)?
// sudo$"), or, for a path of so many directories that their tails would
// make a pattern too large, every entry ending in the last component
// ("(^|/)sudo$"); for a relative one the path alone.
// Dies: 71 (EX_OSERR) "malloc(): %u".
char *whole_path_pattern(std::string_view path);

// Returns whether the entry of a port installed under prefix is the file
// path: the same bytes, or for a relative entry and an absolute path, the
// prefix without its trailing "/"s, a "/" and the entry; ASCII letters
// compared in either case when icase is set.
bool whole_path_names(std::string_view entry, std::string_view prefix,
    std::string_view path, bool icase);

// Keeps of the hits of every selected port of ports (one that meets
// criteria) the entries that name the absolute path, read back through the
// plist; a port left without one no longer meets the file criterion. A
// relative path's hits are left as they are: its pattern found them.
// Dies: as hit_reader_name.
void whole_path_keep(port_table *ports, file_hits *hits, uint32_t criteria,
    std::string_view path, bool icase);
