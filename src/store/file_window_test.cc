#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/file_window.h"
#include "testlib/messages.h"
#include "testlib/testlib.h"

// Opens path into window, read ahead bytes at a time.
// The window keeps path, which must outlive it.
static void
open_window(file_window *window, const char *path, size_t ahead)
{
	int fd = -1;
	file_window_open(window, &fd, path, ahead);
}

TEST(FileWindow, ReadsTheWholeFileAndAddsANul)
{
	static const std::string contents[] = {
	    "",
	    "abc",
	    "no newline\nat the end",
	    with_nuls("a\0b\n"),
	    std::string(200000, 'z'),
	    std::string(5 * 1024 * 1024 + 3, 'y'),
	};
	scratch_dir dir;
	const std::string file = dir / "f";
	for (const auto &content : contents) {
		for (size_t ahead :
		    {size_t {1}, size_t {4096}, size_t {1} << 24}) {
			SCOPED_TRACE(std::to_string(content.size()) + " bytes, "
			    + std::to_string(ahead) + " ahead");
			write_file(dir / "f", content);
			file_window window;
			open_window(&window, file.c_str(), ahead);
			const char *bytes
			    = file_window_read(&window, 0, content.size());
			EXPECT_EQ(std::string(bytes, content.size()), content);
			EXPECT_EQ(bytes[content.size()], '\0');
			file_window_close(&window);
		}
	}
}

TEST(FileWindow, GivesEachPieceWithTheByteBehindIt)
{
	// Pieces asked for in file order, backwards and again, through windows
	// smaller and larger than the pieces: each comes with the byte behind
	// it in the file or a NUL, always a NUL at the file's end.
	std::string content;
	for (int i = 0; i < 3000; i++)
		content += std::to_string(i * 7) + (i % 5 == 0 ? "\n" : "|");
	scratch_dir dir;
	const std::string file = dir / "f";
	write_file(file, content);
	std::vector<std::pair<size_t, size_t>> pieces;
	for (size_t at = 0; at < content.size(); at += 997)
		pieces.emplace_back(
		    at, std::min<size_t>(1500, content.size() - at));
	pieces.emplace_back(content.size() - 1, 1);
	pieces.emplace_back(content.size(), 0);
	std::vector<std::pair<size_t, size_t>> order = pieces;
	order.insert(order.end(), pieces.rbegin(), pieces.rend());
	order.insert(order.end(), pieces.begin(), pieces.end());
	for (size_t ahead :
	    {size_t {1}, size_t {1024}, size_t {4096}, size_t {1} << 20}) {
		SCOPED_TRACE(ahead);
		file_window window;
		open_window(&window, file.c_str(), ahead);
		for (const auto &[at, length] : order) {
			const char *bytes = file_window_read(
			    &window, static_cast<off_t>(at), length);
			ASSERT_EQ(std::string(bytes, length),
			    content.substr(at, length))
			    << at;
			if (at + length == content.size()) {
				ASSERT_EQ(bytes[length], '\0') << at;
			} else if (bytes[length] != '\0') {
				ASSERT_EQ(bytes[length], content[at + length])
				    << at;
			}
		}
		file_window_close(&window);
	}
}

TEST(FileWindow, TakesTheDescriptorGivenOrOpensThePath)
{
	scratch_dir dir;
	const std::string file = dir / "f";
	write_file(file, "one\ntwo\n");
	file_window window;
	int fd = open(file.c_str(), O_RDONLY);
	ASSERT_NE(fd, -1);
	// The descriptor is read, whatever now lies at the path.
	write_file(dir / "g", "other");
	ASSERT_EQ(rename((dir / "g").c_str(), file.c_str()), 0);
	file_window_open(&window, &fd, file.c_str(), 4096);
	EXPECT_EQ(fd, -1);
	EXPECT_EQ(window.size, 8);
	EXPECT_EQ(std::string(file_window_read(&window, 4, 4), 4), "two\n");
	file_window_close(&window);
	fd = -1;
	const std::string missing = dir / "missing";
	EXPECT_EXIT(file_window_open(&window, &fd, missing.c_str(), 4096),
	    testing::ExitedWithCode(66), err_form("open(): " + missing));
}

TEST(FileWindow, DiesWhenReadingFails)
{
	// A directory opens, but reading it fails.
	scratch_dir dir;
	struct stat sb;
	ASSERT_EQ(stat(dir.path.c_str(), &sb), 0);
	if (sb.st_size == 0)
		GTEST_SKIP() << "directories here report no size";
	file_window window;
	open_window(&window, dir.path.c_str(), 4096);
	EXPECT_EXIT(file_window_read(&window, 0, 1),
	    testing::ExitedWithCode(74), err_form("read(): " + dir.path));
	file_window_close(&window);
}

TEST(FileWindow, DiesWhenTheFileIsShorterThanItsSize)
{
	// sysfs reports a page as the size of every attribute file, whatever
	// it holds.
	const char *path = "/sys/kernel/mm/transparent_hugepage/enabled";
	struct stat sb;
	if (stat(path, &sb) != 0 || sb.st_size <= 0
	    || read_file(path).size() >= static_cast<size_t>(sb.st_size))
		GTEST_SKIP() << "no file whose size overstates its content";
	file_window window;
	open_window(&window, path, 1);
	EXPECT_EXIT(
	    file_window_read(&window, 0, static_cast<size_t>(sb.st_size)),
	    testing::ExitedWithCode(76),
	    message_prefix + "while reading " + literal(path)
		+ ": fstat returned " + std::to_string(sb.st_size)
		+ " bytes for file size but we got [0-9]+ from it\n$");
	file_window_close(&window);
}
