// The hints of an update that cannot find its ports tree or its INDEX file.
#pragma once

// A hint_fn for the INDEXFILE query; context is the ports directory: says
// that it is no ports tree when it has no Mk/bsd.port.mk.
void ports_tree_hint(const void *ports_dir);

// A hint_fn for opening the INDEX file named by index_path; context is the
// ports directory: the hint of ports_tree_hint, or, in a ports tree without
// that file, how to fetch or build it.
void index_file_hint(const void *ports_dir);
