// Runs a fuzz target over the files given, or over every file of the
// directories given, once each: the seed corpus as a plain test, for
// compilers without libFuzzer.
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void
run_file(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
	    std::istreambuf_iterator<char>());
	LLVMFuzzerTestOneInput(
	    reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

int
main(int argc, char **argv)
{
	unsigned inputs = 0;

	for (int i = 1; i < argc; i++) {
		std::filesystem::path arg = argv[i];
		if (!std::filesystem::is_directory(arg)) {
			run_file(arg);
			inputs++;
			continue;
		}
		for (const auto &entry :
		    std::filesystem::directory_iterator(arg)) {
			if (entry.is_regular_file()) {
				run_file(entry.path());
				inputs++;
			}
		}
	}
	printf("%u inputs run\n", inputs);
	return inputs > 0 ? 0 : 1;
}
