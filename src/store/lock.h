// The update lock: one update at a time per store base. An update takes an
// exclusive advisory lock (flock) on the base directory before it reads or
// writes any store, without waiting, and holds it until the process ends;
// searches take none. The descriptor is closed on exec, so a make that
// outlives a killed update does not keep the lock.
#pragma once

// Creates the build's store base as store_open_new does and locks it for the
// rest of the process; a second call in the same process does nothing.
// Dies: as store_lock_base.
void store_lock_update(void);

// Creates base_dir (mode 0755, parents not created, an existing one
// accepted) and takes the lock on it; returns the descriptor holding it.
// Dies: 73 (EX_CANTCREAT) "mkdir(): %s" or "open(): %s" with base_dir;
// 75 (EX_TEMPFAIL) "%s: another update is running" with base_dir when another
// process holds the lock; 71 (EX_OSERR) "flock(): %s" on any other failure.
int store_lock_base(const char *base_dir);
