// The three standard descriptors at start: a caller such as cron may start
// the program with some of them closed, and the first files the program
// opened would then take their numbers, so that messages, or make's
// standard error, would be written into them.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed: standard
// input and standard output read-only, so that results written to a closed
// standard output fail and are reported, standard error for writing, so
// that messages and make's standard error are dropped.
// Dies: 71 (EX_OSERR) "open(): /dev/null".
void open_std_fds(void);
