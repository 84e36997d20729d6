// The store's format on disk, in one place: the files of a generation, the
// directories an update swaps them through, and the form of their lines.
// docs/store-format.md tells the whole of it, and what a reader may rely on.
//
// A generation is one directory, <base>/<release digits>-<machine>, with the
// files below; an update writes the next one in <dir>.new and swaps it in
// through <dir>.old. Every line of index, plist and flavors opens with the
// id of its port, in unsigned decimal, and "|": the id's end is the line's
// first "|" (support/line_id.h reads it).
#pragma once

// The directories beside the live one, each followed by its suffix.
inline constexpr char STORE_NEW_SUFFIX[] = ".new";
inline constexpr char STORE_OLD_SUFFIX[] = ".old";

// The files of a generation. index and plist are always there; a reader
// may find flavors or source missing, in a store written before they
// existed, and reads it all the same.
//
// The index file: one line per port, "id|" and the port's 13 INDEX fields.
inline constexpr char STORE_INDEX_FILE[] = "index";
// The plist file: one line per file of a port, "id|file".
inline constexpr char STORE_PLIST_FILE[] = "plist";
// The flavors file: "id|flavor" for each port not of its default flavor.
inline constexpr char STORE_FLAVORS_FILE[] = "flavors";
// The record of the INDEX file read: its path, then "<seconds> <nanoseconds>"
// of its modification time.
inline constexpr char STORE_SOURCE_FILE[] = "source";
// The search index of the plist (store/search_index.h): the blocks of plist
// lines that hold each trigram of their file names. A reader scans without
// it where it is missing or does not match the plist and index beside it.
inline constexpr char STORE_SEARCH_FILE[] = "search";
