#!/bin/sh
# Lets the kernel run aarch64 Linux programs through qemu-user, as Debian's
# qemu-user-binfmt sets it up: mounts binfmt_misc when it is not mounted and
# registers /usr/bin/qemu-aarch64 for aarch64 ELF files, keeping argv[0]
# (flag P). Programs started so find their libraries through QEMU_LD_PREFIX.
# Leaves an entry that is already there alone. Exits 0 when aarch64 programs
# run, else 1 with the reason on standard error; prints "argv0" on standard
# output when an existing entry does not keep argv[0].
set -u

dir=/proc/sys/fs/binfmt_misc
entry=$dir/qemu-aarch64
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

if [ ! -e "$dir/register" ]; then
	if [ "$(id -u)" -ne 0 ]; then
		echo "binfmt_misc is not mounted and only root can mount it" >&2
		exit 1
	fi
	if ! mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null; then
		echo "binfmt_misc cannot be mounted on $dir here" >&2
		exit 1
	fi
fi
if [ ! -e "$entry" ]; then
	if [ "$(id -u)" -ne 0 ]; then
		echo "qemu-aarch64 is not registered in $dir and only root can register it" >&2
		exit 1
	fi
	if ! printf '%s' ":qemu-aarch64:M::$magic:$mask:/usr/bin/qemu-aarch64:P" \
	    >"$dir/register" 2>/dev/null; then
		echo "qemu-aarch64 cannot be registered in $dir here" >&2
		exit 1
	fi
fi
if ! grep -qx enabled "$entry"; then
	echo "$entry is disabled" >&2
	exit 1
fi
grep -q '^flags:.*P' "$entry" || echo argv0
exit 0
