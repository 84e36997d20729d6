#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "store/lock.h"
#include "testlib/messages.h"
#include "testlib/testlib.h"

TEST(UpdateLock, CreatesTheBaseAndKeepsOtherUpdatesOut)
{
	scratch_dir dir;
	const std::string base = dir / "db";
	mode_t mask = umask(022);
	int fd = store_lock_base(base.c_str());
	umask(mask);
	struct stat sb;
	ASSERT_EQ(stat(base.c_str(), &sb), 0);
	EXPECT_TRUE(S_ISDIR(sb.st_mode));
	EXPECT_EQ(sb.st_mode & 07777, 0755u);
	// A make started by the update does not inherit the lock.
	EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

	// The death test's child is another process, as a second update is.
	EXPECT_EXIT(store_lock_base(base.c_str()), testing::ExitedWithCode(75),
	    errx_form(base + ": another update is running"));

	// Once the holder is gone, the next update takes the lock, on the
	// base that already exists.
	close(fd);
	EXPECT_EXIT(
	    {
		    store_lock_base(base.c_str());
		    _exit(0);
	    },
	    testing::ExitedWithCode(0), "");
}

TEST(UpdateLock, DiesWhenTheBaseCannotBeMadeOrOpened)
{
	scratch_dir dir;
	write_file(dir / "file", "");
	static const struct {
		const char *base;
		const char *call;
	} cases[] = {
	    {"file/db", "mkdir"},    // beneath a regular file
	    {"missing/db", "mkdir"}, // parents are not created
	    {"file", "open"},	     // the base is no directory
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.base);
		const std::string base = dir / c.base;
		EXPECT_EXIT(store_lock_base(base.c_str()),
		    testing::ExitedWithCode(73),
		    err_form(std::string(c.call) + "(): " + base));
	}
}
