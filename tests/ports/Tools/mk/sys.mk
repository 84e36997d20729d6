# sys.mk for running the stand-in tree under a bmake whose own sys.mk is not
# FreeBSD's (Debian's, say): point MAKESYSPATH at this directory.
#
# Like FreeBSD's, it makes -V print expanded values and reads a make.conf,
# but only the one that __MAKE_CONF names (environment or command line), so
# that nothing of the machine's own configuration leaks into a test.

.MAKE.EXPAND_VARIABLES?=	yes

.if !empty(__MAKE_CONF) && exists(${__MAKE_CONF})
.include "${__MAKE_CONF}"
.endif
