/*
 * Tells apart, by stat alone, a missing directory, a directory that is no ports tree and a tree
 * without its INDEX file, and prints at most one hint for them.
 */
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include "support/hint.h"
#include "update/tree_hint.h"

// Prints the hint and returns true when dir is no ports tree: every tree
// has the framework's Mk/bsd.port.mk.
static bool
no_ports_tree(const char *dir)
{
	char mk[1100];
	struct stat sb;
	snprintf(mk, sizeof(mk), "%s/Mk/bsd.port.mk", dir);
	if (stat(mk, &sb) == 0)
		return false;
	// Reached only when the framework file was not found, so this merely picks the wording.
	if (stat(dir, &sb) != 0)
		hint_print(
		    "%s is no ports tree: there is no such directory", dir);
	else
		hint_print(
		    "%s is no ports tree: it has no Mk/bsd.port.mk", dir);
	return true;
}

void
ports_tree_hint(const void *ports_dir)
{
	no_ports_tree(static_cast<const char *>(ports_dir));
}

void
index_file_hint(const void *place)
{
	const index_file_place *where
	    = static_cast<const index_file_place *>(place);
	const char *dir = where->ports_dir;
	const char *index_path = where->index_path;
	struct stat sb;
	if (no_ports_tree(dir))
		return;
	// An empty path names no file to look for. Other errors than ENOENT, such as a denied search,
	// don't show the file to be absent, so they get no hint.
	if (index_path[0] != '\0' && stat(index_path, &sb) != 0
	    && errno == ENOENT)
		hint_print("the ports tree has no INDEX file yet: run make "
			   "fetchindex (or make index) in %s",
		    dir);
}
