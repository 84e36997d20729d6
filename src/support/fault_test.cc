#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fault.h"

// Each case runs in a death test's child, which sets TOLVANE_FAULT, passes
// the point the given number of times and then exits with 0 unless killed.
TEST(FaultPoint, KillsOnlyAtTheNamedPointAndPass)
{
	static const struct {
		const char *wanted; // null: unset
		const char *point;
		int passes;
		bool killed;
	} cases[] = {
	    {nullptr, "port-written", 3, false},
	    {"", "port-written", 3, false},
	    {"port-written", "port-written", 1, true},
	    {"port-written", "between-renames", 3, false},
	    {"port", "port-written", 3, false},
	    {"port-written-x", "port-written", 3, false},
	    {"port-written:3", "port-written", 2, false},
	    {"port-written:3", "port-written", 3, true},
	    {"port-written:0", "port-written", 3, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message()
		    << (c.wanted != nullptr ? c.wanted : "(unset)") << " at "
		    << c.point << " x" << c.passes);
		auto run = [&] {
			if (c.wanted != nullptr)
				setenv("TOLVANE_FAULT", c.wanted, 1);
			else
				unsetenv("TOLVANE_FAULT");
			for (int i = 0; i < c.passes; i++)
				fault_point(c.point);
			_exit(0);
		};
		if (c.killed)
			EXPECT_EXIT(
			    run(), testing::KilledBySignal(SIGKILL), "");
		else
			EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
	}
}
