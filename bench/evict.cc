// Drops files' pages from the page cache, so that the next read of them
// comes from the disk: bench/run.sh runs it before each run of a cold row.
//
//	evict [-r] path ...
//
// A directory stands for each regular file in it (not those below). A
// file's dirty pages are written first, since the kernel drops only clean
// ones. With -r it then prints, for each file, the bytes of it still in the
// page cache and its size; it exits 1 when a path cannot be read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool report = false;

// The bytes of the open file of size bytes that are in the page cache.
long long
resident(int fd, long long size)
{
	if (size == 0)
		return 0;
	void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
	if (map == MAP_FAILED)
		return -1;
	long page = sysconf(_SC_PAGESIZE);
	std::vector<unsigned char> in((size + page - 1) / page);
	long long bytes = -1;
	if (mincore(map, size, in.data()) == 0) {
		bytes = 0;
		for (unsigned char c : in)
			if (c & 1)
				bytes += page;
	}
	munmap(map, size);
	return bytes;
}

// Evicts one regular file; false when it cannot be opened.
bool
evict_file(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		fprintf(stderr, "evict: %s: %s\n", path.c_str(), strerror(errno));
		return false;
	}
	struct stat st;
	if (fstat(fd, &st) != 0) {
		fprintf(stderr, "evict: %s: %s\n", path.c_str(), strerror(errno));
		close(fd);
		return false;
	}
	fdatasync(fd);
	int err = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
	if (err != 0)
		fprintf(stderr, "evict: %s: %s\n", path.c_str(), strerror(err));
	if (report)
		printf("%s %lld %lld\n", path.c_str(), resident(fd, st.st_size),
		    static_cast<long long>(st.st_size));
	close(fd);
	return true;
}

// Evicts a file, or each regular file of a directory.
bool
evict(const std::string &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0) {
		fprintf(stderr, "evict: %s: %s\n", path.c_str(), strerror(errno));
		return false;
	}
	if (!S_ISDIR(st.st_mode))
		return evict_file(path);
	DIR *dir = opendir(path.c_str());
	if (dir == nullptr) {
		fprintf(stderr, "evict: %s: %s\n", path.c_str(), strerror(errno));
		return false;
	}
	bool ok = true;
	while (dirent *e = readdir(dir)) {
		std::string file = path + "/" + e->d_name;
		struct stat fst;
		if (stat(file.c_str(), &fst) == 0 && S_ISREG(fst.st_mode))
			ok = evict_file(file) && ok;
	}
	closedir(dir);
	return ok;
}

} // namespace

int
main(int argc, char **argv)
{
	int i = 1;
	if (i < argc && strcmp(argv[i], "-r") == 0) {
		report = true;
		i++;
	}
	if (i == argc) {
		fprintf(stderr, "usage: evict [-r] path ...\n");
		return 2;
	}
	bool ok = true;
	for (; i < argc; i++)
		ok = evict(argv[i]) && ok;
	return ok ? 0 : 1;
}
