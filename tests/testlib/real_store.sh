# Shell functions of the tests that search the real 2023 ports store;
# sourced, not run.

# Unpacks DATA's index.xz and plist.xz once into WORK/store and sets store
# to that directory; exits 77 (skipped) when DATA holds no real store.
unpack_real_store() { # DATA WORK
	if [ ! -f "$1/index.xz" ] || [ ! -f "$1/plist.xz" ]; then
		echo "skipped: no real store in $1" >&2
		exit 77
	fi
	store=$2/store
	if [ ! -f "$store/.unpacked" ]; then
		rm -rf "$store"
		mkdir -p "$store"
		xz -dc "$1/index.xz" >"$store/index"
		xz -dc "$1/plist.xz" >"$store/plist"
		: >"$store/.unpacked"
	fi
}

# Sets release to the digits that begin this system's release, as the
# store's directory name has them (the whole release when it has none).
store_release() {
	release=$(uname -r | sed 's/[^0-9].*//')
	[ -n "$release" ] || release=$(uname -r)
}
