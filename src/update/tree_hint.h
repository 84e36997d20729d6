// The hints of an update that cannot find its ports tree or its INDEX file.
#pragma once

// A hint_fn for the INDEXFILE query; context is the ports directory: says
// that it is no ports tree when it has no Mk/bsd.port.mk.
void ports_tree_hint(const void *ports_dir);

// Where the INDEX file should be: the ports directory and the path the
// INDEXFILE query gave.
struct index_file_place {
	const char *ports_dir;
	const char *index_path;
};

// A hint_fn for opening the INDEX file; context is an index_file_place: the
// hint of ports_tree_hint, or, in a ports tree without that file, how to
// fetch or build it.
void index_file_hint(const void *place);
