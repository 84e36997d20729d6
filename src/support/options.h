// The settings of one run, the criterion bits and the output field codes.
// Built once by the command line; read by the update and the search.
#pragma once

#include <stdint.h>

// Criterion bits: which criteria a search was given, and which a port meets.
// The INDEX-field ones are the places of their rows in search/fields.h.
inline constexpr uint32_t CRIT_FILE = 0x1;
inline constexpr uint32_t CRIT_NAME = 0x2;
inline constexpr uint32_t CRIT_KEY = 0x4;
inline constexpr uint32_t CRIT_PATH = 0x8;
inline constexpr uint32_t CRIT_INFO = 0x10;
inline constexpr uint32_t CRIT_MAINT = 0x20;
inline constexpr uint32_t CRIT_CAT = 0x40;
inline constexpr uint32_t CRIT_FDEP = 0x80;
inline constexpr uint32_t CRIT_EDEP = 0x100;
inline constexpr uint32_t CRIT_PDEP = 0x200;
inline constexpr uint32_t CRIT_BDEP = 0x400;
inline constexpr uint32_t CRIT_RDEP = 0x800;
inline constexpr uint32_t CRIT_DEP = 0x1000;
inline constexpr uint32_t CRIT_WWW = 0x2000;

// Output field codes, the places of their rows in search/fields.h (a field
// added there needs no name here); 0 marks an empty slot.
enum out_code : int {
	OUT_NAME = 1,
	OUT_PATH = 2,
	OUT_INFO = 3,
	OUT_MAINT = 4,
	OUT_CAT = 5,
	OUT_FDEP = 6,
	OUT_EDEP = 7,
	OUT_PDEP = 8,
	OUT_BDEP = 9,
	OUT_RDEP = 10,
	OUT_WWW = 11,
	OUT_RAWFILES = 12,
	// Fields made from the ones above, after rawfiles: they are no INDEX
	// field of their own.
	OUT_PKG = 13,
	OUT_VERSION = 14,
	OUT_ORIGIN = 15,
};

// How many fields one list may name (more than the keywords: one may be
// named again).
inline constexpr int MAX_OUTFIELDS = 12;

#define DEFAULT_OUTFIELDS "name,path,info,maint,bdep,rdep,www"
#define ENV_OUTFIELDS	  "TOLVANE_OUTFIELDS"

// Every setting of one run. Owns none of its texts: they are arguments, the
// environment, literals or the ports-directory answer buffer.
struct search_options {
	const char *ports_dir;
	int update;
	bool keep_going; // -K: an update goes on past ports whose make fails
	int verbosity;
	uint32_t criteria;
	const char *file_pattern;
	const char *name;
	const char *key;
	const char *path;
	const char *info;
	const char *maint;
	const char *cat;
	const char *fdep;
	const char *edep;
	const char *pdep;
	const char *bdep;
	const char *rdep;
	const char *dep;
	const char *www;
	int icase_fields;
	int icase_files;
	const char *outfields;
	int field_codes[MAX_OUTFIELDS];
	int prefix_path;
	int fixed_strings; // -Q: every pattern argument is fixed text
	int tab_layout;	   // -t: one line of tab-separated values per port
	int json_layout;   // -j: one JSON object per port
	const char *whole_path_arg; // -W's path, matched whole; null without -W
};
