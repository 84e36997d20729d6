// The last step of an update's writing: the new store's files made to last
// and put in place of the live store by the generation swap
// (docs/store-format.md).
#pragma once

#include "store/store.h"

// Flushes, syncs and closes the new files (the plist's put-off copies made
// first), syncs the new directory, puts the new store in place of the live
// one by two renames and syncs the base directory. A failure before the
// first rename leaves the live store as it was; a failed sync of the base
// directory leaves the new store in place and the previous one in .old, for
// the next commit to clear.
// Dies: 74 (EX_IOERR) "fclose(): %s", "fsync(): %s" or "open(): %s" (a file
// or directory of the new store, or the base directory); 73 (EX_CANTCREAT)
// "rename(): %s to %s"; 69 (EX_UNAVAILABLE) as store_remove_old.
void store_commit(store *store);
