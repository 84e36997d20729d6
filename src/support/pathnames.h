// Fixed paths of tolvane. The build passes the store's base directory and the
// data directory as settings; nothing at run time moves them.
#pragma once

#ifndef TOLVANE_STORE_BASE
#define TOLVANE_STORE_BASE "/var/db/tolvane"
#endif

#ifndef TOLVANE_DATADIR
#define TOLVANE_DATADIR "/usr/local/share/tolvane"
#endif

// The auxiliary Makefile installed beside the program.
#define PATH_AUX_MAKEFILE TOLVANE_DATADIR "/Makefile"

// The ports tree when make names none.
#define PATH_DEFAULT_PORTSDIR "/usr/ports"
