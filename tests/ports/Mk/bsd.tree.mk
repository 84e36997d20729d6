# bsd.tree.mk: settings of the whole stand-in tree, read by the top-level
# Makefile and by every port through bsd.port.mk.
#
# The tree pretends to be built for FreeBSD 14.2; set OSVERSION and OSREL in
# the environment or on the command line to pretend otherwise.

OSVERSION?=	1402000
OSREL?=		14.2

# The INDEX is named after the major release: 1402000 gives INDEX-14.
INDEXDIR?=	${PORTSDIR}
INDEXFILE?=	INDEX-${OSVERSION:C/[0-9]{5}$//}
