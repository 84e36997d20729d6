#!/bin/sh
# Unpacks the real-ports sample (a real ports framework, real ports and their
# INDEX lines) into a directory of the build tree, ready for bmake to read it
# as FreeBSD's make would:
#
#	unpack-sample.sh <sample-dir> <dir>
#
# <dir> then holds
#	tree/		the ports tree, with tree/INDEX-13: the sample's INDEX,
#			its paths (fields 2 and 5) moved from /usr/ports to tree/
#	sysmk/		the stand-ins for FreeBSD's sys.mk and bsd.port.mk
#	bin/make	make: /usr/bin/bmake with the environment that makes it
#			read the framework as FreeBSD's make does
#	ports		the ports' directories relative to tree/, one a line
#
# Put <dir>/bin first on PATH and every make, tolvane's included, reads the
# sample tree:
#	make -C <dir>/tree/<port> WRKDIR=<empty dir> generate-plist
#	make -C <dir>/tree/<port> describe
#	tolvane -u
# <dir> is replaced whole, and only once everything is in place.
set -eu

if [ $# -ne 2 ]; then
	echo "usage: unpack-sample.sh <sample-dir> <dir>" >&2
	exit 64
fi
sample=$1
dir=$2
for f in tree.tar.xz INDEX-13 ports; do
	if [ ! -r "$sample/$f" ]; then
		echo "unpack-sample.sh: $sample/$f: no such sample file" >&2
		exit 66
	fi
done
case $dir in
/*) ;;
*) dir=$(pwd)/$dir ;;
esac
case $dir in
*"'"*)
	echo "unpack-sample.sh: $dir: a quote in the path" >&2
	exit 64
	;;
esac

new=$dir.new
rm -rf "$new"
mkdir -p "$new/bin"
xz -dc "$sample/tree.tar.xz" | tar -xf - -C "$new"
cp "$sample/ports" "$new/ports"

# The INDEX where make -C tree -V INDEXFILE says, naming the tree here.
LC_ALL=C TREE=$dir/tree awk 'BEGIN { FS = OFS = "|" }
{
	for (i = 2; i <= 5; i += 3)
		if (index($i, "/usr/ports/") == 1)
			$i = ENVIRON["TREE"] substr($i, 11)
	print
}' "$sample/INDEX-13" >"$new/tree/INDEX-13"

cat >"$new/bin/make" <<WRAPPER
#!/bin/sh
# make for the real-ports sample in $dir: Debian's bmake
# with the environment under which it reads the framework as FreeBSD's
# make does.
MAKESYSPATH='$dir/sysmk'
PORTSDIR='$dir/tree'
OPSYS=FreeBSD
ARCH=amd64
OSVERSION=1302001
_OSRELEASE=13.2-RELEASE
INDEX_JOBS=1
CONFIGURE_MAX_CMD_LEN=262144
BSDMAKE=/usr/bin/bmake
export MAKESYSPATH PORTSDIR OPSYS ARCH OSVERSION _OSRELEASE INDEX_JOBS \\
    CONFIGURE_MAX_CMD_LEN BSDMAKE
exec /usr/bin/bmake "\$@"
WRAPPER
chmod 755 "$new/bin/make"

rm -rf "$dir"
mv "$new" "$dir"
