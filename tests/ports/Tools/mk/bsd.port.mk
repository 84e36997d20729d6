# The <bsd.port.mk> that ports include: hands over to the framework of the
# tree in PORTSDIR, by default the tree this directory belongs to.

.if !defined(PORTSDIR)
PORTSDIR:=	${.PARSEDIR:tA:H:H}
.endif
.include "${PORTSDIR}/Mk/bsd.port.mk"
