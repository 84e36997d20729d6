#!/bin/sh
# Installs the Debian packages that building and testing tolvane need, when
# they are missing. Usage: scripts/deps.sh [extra-package ...]
set -eu

want="cmake make g++ bmake libgtest-dev mandoc xz-utils pkgconf libre2-dev $*"
missing=
for pkg in $want; do
	dpkg -s "$pkg" >/dev/null 2>&1 || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0

echo "+ apt-get install -y$missing" >&2
if [ "$(id -u)" -ne 0 ]; then
	sudo=sudo
else
	sudo=
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq $missing >/dev/null
