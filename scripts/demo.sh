#!/bin/sh
# Builds and installs tolvane into build/demo/root (store base inside it too)
# and shows it at work.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)

sh scripts/deps.sh
build=$top/build/demo
root=$build/root
jobs=$(nproc 2>/dev/null || echo 2)

run() {
	echo "+ $*" >&2
	"$@"
}

run cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX="$root" \
    -DTOLVANE_STORE_BASE="$root/var/db/tolvane" >/dev/null
run cmake --build "$build" -j "$jobs" >/dev/null
run cmake --install "$build" >/dev/null

# Debian's make is GNU make; tolvane needs a BSD make under that name.
mkdir -p "$build/shim"
ln -sf /usr/bin/bmake "$build/shim/make"
PATH=$build/shim:$root/bin:$PATH
export PATH

run tolvane -V

# A copy of the stand-in ports tree, with its INDEX generated from its ports.
ports=$build/ports
rm -rf "$ports"
cp -R tests/ports "$ports"
MAKESYSPATH=$ports/Tools/mk
PORTSDIR=$ports
export MAKESYSPATH PORTSDIR
run sh "$ports/Tools/make-index.sh" "$ports"

# The store lies under the build's store base; only its parent must exist.
mkdir -p "$root/var/db"
run tolvane -u -v -H "$ports"
run tolvane -u -v -H "$ports"     # a refresh: every packing list is reused

run tolvane -b sudo                              # which port installs sudo
run tolvane -D gettext -o name,path              # ports that need gettext
run tolvane -m carol@example.org -o name,maint   # a maintainer's ports
run tolvane -L 'security/sudo$'                  # a port's packing list
