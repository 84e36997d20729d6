// Writes the search index of a store directory's plist and index, as an
// update would, into <dir>/search: for the tests that compare searches of
// the real store with and without it.
#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "store/format.h"
#include "store/search_index.h"

int
main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: make_search_index DIR\n");
		return 64;
	}
	std::string dir = argv[1];
	std::string plist = dir + "/" + STORE_PLIST_FILE;
	std::string index = dir + "/" + STORE_INDEX_FILE;
	std::string search = dir + "/" + STORE_SEARCH_FILE;
	struct stat plist_st, index_st;
	int in = open(plist.c_str(), O_RDONLY);
	int index_fd = open(index.c_str(), O_RDONLY);
	if (in == -1 || fstat(in, &plist_st) == -1 || index_fd == -1
	    || fstat(index_fd, &index_st) == -1) {
		perror(dir.c_str());
		return 66;
	}
	int out = open(search.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (out == -1
	    || search_index_build(
		   in, plist_st.st_size, index_fd, index_st.st_size, out, 0)
		== -1
	    || close(out) == -1) {
		perror(search.c_str());
		return 74;
	}
	close(in);
	return 0;
}
