#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "testlib/testlib.h"
#include "update/held_stderr.h"

// The spill file in a scratch directory and a pool over it, the progress
// line off.
struct pool_fixture {
	scratch_dir dir;
	spill_file spill;
	progress_meter meter;
	stderr_pool pool;

	explicit pool_fixture(size_t budget)
	{
		spill_init(&spill, dir.path.c_str());
		progress_meter_init(&meter, -1);
		pool = stderr_pool {&spill, &meter, 0, budget};
	}
	~pool_fixture()
	{
		spill_close(&spill);
	}
};

// Runs body with standard error going into a file, and returns what was
// written there.
template <class Body>
static std::string
stderr_of(Body body)
{
	scratch_dir dir;
	std::string path = dir / "stderr";
	fflush(stderr);
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	int saved = dup(STDERR_FILENO);
	dup2(fd, STDERR_FILENO);
	body();
	fflush(stderr);
	dup2(saved, STDERR_FILENO);
	close(saved);
	close(fd);
	return read_file(path);
}

// length bytes of a text that tells where each byte lies, text k's own.
static std::string
piece(int k, size_t at, size_t length)
{
	std::string bytes;
	for (size_t i = 0; i < length; i++)
		bytes += static_cast<char>(i % 61 == 60 ? '\n'
							: 'a'
			    + static_cast<char>((k * 7 + (at + i) / 61) % 26));
	return bytes;
}

TEST(HeldStderr, TextsComeOutWholeWithinTheirBounds)
{
	// Two runs write at once, in turns of the sizes given, then end; their
	// texts are shown one after the other.
	static const struct {
		const char *name;
		size_t budget;
		size_t first_add, first_total;
		size_t second_add, second_total;
		size_t first_pieces; // of the first text in the spill file
	} cases[] = {
	    {"both small, within the budget", 1 << 20, 100, 1000, 10, 300, 0},
	    {"both small, no budget", 0, 100, 1000, 10, 300, 1},
	    // The other's small writes spill nothing in between: one piece.
	    {"one writes a megabyte", 1 << 20, 8192, 1 << 20, 50, 5000, 1},
	    // Where the other's text came in between, a new piece begins.
	    {"both write much, in turns", 1 << 20, 8192, 300000, 7000, 300000,
		12},
	    {"writes larger than a run's bound", 1 << 20, 100000, 1000000, 1,
		10, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		pool_fixture f(c.budget);
		held_stderr first {}, second {};
		std::string one, two;
		while (
		    one.size() < c.first_total || two.size() < c.second_total) {
			size_t n
			    = std::min(c.first_add, c.first_total - one.size());
			std::string bytes = piece(0, one.size(), n);
			stderr_add(&f.pool, &first, bytes.data(), n);
			one += bytes;
			n = std::min(c.second_add, c.second_total - two.size());
			bytes = piece(1, two.size(), n);
			stderr_add(&f.pool, &second, bytes.data(), n);
			two += bytes;
			// A running make's text is bounded in memory.
			EXPECT_LT(first.length, STDERR_RUN_HOLD);
			EXPECT_LT(second.length, STDERR_RUN_HOLD);
		}
		stderr_end(&f.pool, &first);
		stderr_end(&f.pool, &second);
		EXPECT_LE(f.pool.held, c.budget);
		EXPECT_EQ(first.npieces, c.first_pieces);
		std::string out = stderr_of([&] {
			stderr_show(&f.pool, &first);
			stderr_show(&f.pool, &second);
		});
		EXPECT_EQ(out.size(), one.size() + two.size());
		EXPECT_TRUE(out == one + two);
		EXPECT_EQ(f.pool.held, 0u);
		// Nothing waits in the spill file any more: it was emptied.
		EXPECT_EQ(f.spill.waiting, 0u);
		EXPECT_EQ(f.spill.end, 0);
		stderr_free(&f.pool, &first);
		stderr_free(&f.pool, &second);
	}
}

TEST(HeldStderr, AShownTextGoesOutLineByLineAsItComes)
{
	pool_fixture f(1 << 20);
	held_stderr text {};
	stderr_add(&f.pool, &text, "one\ntw", 6);
	struct step {
		const char *add; // null: the make's text ends
		const char *out;
	};
	// Shown while its make runs, the line not ended waits for its end.
	EXPECT_EQ(stderr_of([&] { stderr_show(&f.pool, &text); }), "one\n");
	const step steps[] = {
	    {"o", ""},
	    {"\nthree\nfo", "two\nthree\n"},
	    {"ur", ""},
	    {nullptr, "four"},
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.add != nullptr ? s.add : "end");
		std::string out = stderr_of([&] {
			if (s.add != nullptr)
				stderr_add(
				    &f.pool, &text, s.add, strlen(s.add));
			else
				stderr_end(&f.pool, &text);
		});
		EXPECT_EQ(out, s.out);
	}
	stderr_free(&f.pool, &text);

	// When the update stops, the line not ended goes out too.
	held_stderr stopped {};
	stderr_add(&f.pool, &stopped, "last\nnot ended", 14);
	EXPECT_EQ(stderr_of([&] { stderr_show_all(&f.pool, &stopped); }),
	    "last\nnot ended");
	stderr_free(&f.pool, &stopped);
}

TEST(HeldStderr, FreeingATextNeverShownGivesBackItsRoom)
{
	pool_fixture f(4096);
	held_stderr spilled {}, kept {};
	std::string bytes = piece(0, 0, 100000);
	stderr_add(&f.pool, &spilled, bytes.data(), bytes.size());
	stderr_add(&f.pool, &kept, "short\n", 6);
	stderr_end(&f.pool, &spilled);
	stderr_end(&f.pool, &kept);
	EXPECT_EQ(f.pool.held, 6u);
	EXPECT_GT(f.spill.end, 0);
	stderr_free(&f.pool, &spilled);
	stderr_free(&f.pool, &kept);
	EXPECT_EQ(f.pool.held, 0u);
	EXPECT_EQ(f.spill.waiting, 0u);
	EXPECT_EQ(f.spill.end, 0);
}
