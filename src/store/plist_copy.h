// Runs of the live plist copied into the new one by the kernel: a refresh
// that reuses every port writes the new plist as a few copies of the old
// one, without passing its bytes through the program.
#pragma once

#include <sys/types.h>

#include "store/store.h"

// Appends the bytes from begin to end of the live plist file, then a
// newline, to the new plist, behind all that was handed to plist_out
// before. The copy is put off while the next run asked for follows on in the
// file; nothing may be handed to plist_out until store_plist_copy_out.
// Dies: as store_plist_copy_out.
void store_plist_copy(store *store, off_t begin, off_t end);

// Makes the copies put off: flushes plist_out, copies the bytes into its
// file and hands the newline behind them to plist_out.
// Dies: 74 (EX_IOERR) "fprintf(): %s" with new_plist, as a failed write;
// as file_window_read when the live plist cannot be read or has become
// shorter.
void store_plist_copy_out(store *store);
