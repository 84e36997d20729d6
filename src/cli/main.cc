#include "cli/cli.h"
#include "support/std_fds.h"

int
main(int argc, char **argv)
{
	// Before anything is opened, so that nothing opened takes the number
	// of a closed standard descriptor.
	open_std_fds();
	return tolvane_main(argc, argv);
}
