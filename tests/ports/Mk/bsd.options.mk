# bsd.options.mk: options of the stand-in framework, read by bsd.port.mk.
#
# A port names its options in OPTIONS_DEFINE and those on by default in
# OPTIONS_DEFAULT; DOCS, EXAMPLES, IPV6 and NLS are on by default too.
# OPTIONS_SET and OPTIONS_UNSET (environment, make.conf or command line) and
# WITH and WITHOUT (command line) turn options on and off, the unsetting
# last.  The options that are on end up in PORT_OPTIONS.
#
# DOCS and EXAMPLES count as on for every port, defined or not, unless they
# are unset: they give the placeholders %%PORTDOCS%% and %%PORTEXAMPLES%%.
#
# For each defined option OPT that is on, the helpers OPT_PLIST_FILES,
# OPT_PLIST_DIRS, OPT_PLIST_SUB, OPT_BUILD_DEPENDS, OPT_LIB_DEPENDS and
# OPT_RUN_DEPENDS are added to the variables they name.  With OPTIONS_SUB=yes
# every defined option gives the placeholders %%OPT%% and %%NO_OPT%%: ""
# and "@comment " when it is on, the other way round when it is off.

_OPTIONS_ON_BY_DEFAULT=	DOCS EXAMPLES IPV6 NLS
_OPTIONS_ALWAYS=	DOCS EXAMPLES
_OPTIONS_HELPERS=	PLIST_FILES PLIST_DIRS PLIST_SUB BUILD_DEPENDS \
			LIB_DEPENDS RUN_DEPENDS

PORT_OPTIONS=	${_OPTIONS_ALWAYS}
.for _o in ${OPTIONS_DEFINE}
.  if !empty(OPTIONS_DEFAULT:M${_o}) || !empty(_OPTIONS_ON_BY_DEFAULT:M${_o})
PORT_OPTIONS+=	${_o}
.  endif
.endfor

.for _o in ${OPTIONS_SET} ${WITH}
.  if !empty(OPTIONS_DEFINE:M${_o})
PORT_OPTIONS+=	${_o}
.  endif
.endfor
.for _o in ${OPTIONS_UNSET} ${WITHOUT}
PORT_OPTIONS:=	${PORT_OPTIONS:N${_o}}
.endfor
PORT_OPTIONS:=	${PORT_OPTIONS:O:u}

.for _o in ${OPTIONS_DEFINE}
.  if !empty(PORT_OPTIONS:M${_o})
.    for _v in ${_OPTIONS_HELPERS}
.      if defined(${_o}_${_v})
${_v}+=	${${_o}_${_v}}
.      endif
.    endfor
.    if !empty(OPTIONS_SUB:Myes)
PLIST_SUB+=	${_o}="" NO_${_o}="@comment "
.    endif
.  elif !empty(OPTIONS_SUB:Myes)
PLIST_SUB+=	${_o}="@comment " NO_${_o}=""
.  endif
.endfor

.if !empty(PORT_OPTIONS:MDOCS)
PLIST_SUB+=	PORTDOCS=""
.else
PLIST_SUB+=	PORTDOCS="@comment "
.endif
.if !empty(PORT_OPTIONS:MEXAMPLES)
PLIST_SUB+=	PORTEXAMPLES=""
.else
PLIST_SUB+=	PORTEXAMPLES="@comment "
.endif
