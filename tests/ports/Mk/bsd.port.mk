# bsd.port.mk: the framework of the stand-in ports tree.
#
# A port's Makefile sets its variables and ends with ".include
# <bsd.port.mk>", which finds this file through ${PORTSDIR}/Mk.  The
# framework knows just what tolvane's tests need of a ports tree: the package
# name, PREFIX and the usual directories, the variables that make up a
# packing list (PLIST_FILES, PLIST, PLIST_DIRS, PLIST_SUB), options and
# flavors, and the target describe, which prints the port's INDEX line.  It
# fetches, builds and installs nothing, and defines no show-plist.
#
# Variables of a port:
#   PORTNAME PORTVERSION CATEGORIES COMMENT	required
#   PORTREVISION PORTEPOCH			_N and ,N in the version when not 0
#   PKGNAMEPREFIX PKGNAMESUFFIX MAINTAINER WWW LICENSE
#   MASTERDIR		a slave port's master; its pkg-plist and pkg-descr
#			are used
#   FLAVORS		the first one is the default; FLAVOR picks another;
#			<flavor>_PKGNAMEPREFIX, _PKGNAMESUFFIX, _PLIST, _DESCR
#			and _COMMENT replace, <flavor>_PLIST_FILES, _PLIST_DIRS,
#			_PLIST_SUB and _*_DEPENDS add
#   OPTIONS_DEFINE OPTIONS_DEFAULT OPTIONS_SUB	see bsd.options.mk
#   EXTRACT_DEPENDS PATCH_DEPENDS FETCH_DEPENDS BUILD_DEPENDS LIB_DEPENDS
#   RUN_DEPENDS		words "what:category/port[@flavor][:target]"; the
#			directory may also be absolute

# Debian's sys.mk does not make -V expand; the framework always does.
.MAKE.EXPAND_VARIABLES=	yes

PORTSDIR?=	/usr/ports
.include "${PORTSDIR}/Mk/bsd.tree.mk"

.for _v in PORTNAME PORTVERSION CATEGORIES COMMENT
.  if empty(${_v})
.error ${.CURDIR}: ${_v} is not set
.  endif
.endfor
MAINTAINER?=	ports@FreeBSD.org

.if !empty(FLAVORS)
.  if empty(FLAVOR)
FLAVOR=	${FLAVORS:[1]}
.  endif
.  if empty(FLAVORS:M${FLAVOR})
.error ${.CURDIR}: unknown flavor '${FLAVOR}', possible flavors: ${FLAVORS}
.  endif
.  for _v in PKGNAMEPREFIX PKGNAMESUFFIX PLIST DESCR COMMENT
.    if defined(${FLAVOR}_${_v})
${_v}=	${${FLAVOR}_${_v}}
.    endif
.  endfor
.  for _v in PLIST_FILES PLIST_DIRS PLIST_SUB EXTRACT_DEPENDS PATCH_DEPENDS \
	FETCH_DEPENDS BUILD_DEPENDS LIB_DEPENDS RUN_DEPENDS
.    if defined(${FLAVOR}_${_v})
${_v}+=	${${FLAVOR}_${_v}}
.    endif
.  endfor
.endif

# Package name: mg-20230501,1, anacron-2.3_7, py311-setuptools-68.0.0.
PORTREVISION?=	0
PORTEPOCH?=	0
PKGVERSION=	${PORTVERSION}
.if ${PORTREVISION} != 0
PKGVERSION:=	${PKGVERSION}_${PORTREVISION}
.endif
.if ${PORTEPOCH} != 0
PKGVERSION:=	${PKGVERSION},${PORTEPOCH}
.endif
PKGNAME=	${PKGNAMEPREFIX}${PORTNAME}${PKGNAMESUFFIX}-${PKGVERSION}

LOCALBASE?=	/usr/local
PREFIX?=	${LOCALBASE}
MASTERDIR?=	${.CURDIR}
PKGDIR?=	${MASTERDIR}
PLIST?=		${PKGDIR}/pkg-plist
DESCR?=		${PKGDIR}/pkg-descr

DATADIR?=	${PREFIX}/share/${PORTNAME}
DOCSDIR?=	${PREFIX}/share/doc/${PORTNAME}
EXAMPLESDIR?=	${PREFIX}/share/examples/${PORTNAME}
WWWDIR?=	${PREFIX}/www/${PORTNAME}
ETCDIR?=	${PREFIX}/etc/${PORTNAME}
.for _d in DATADIR DOCSDIR EXAMPLESDIR WWWDIR ETCDIR
${_d}_REL=	${${_d}:S,^${PREFIX}/,,}
.endfor

.include "${PORTSDIR}/Mk/bsd.options.mk"

# A licensed port installs its license texts; the entries are absolute.
.if !empty(LICENSE)
_LICENSE_DIR=	${PREFIX}/share/licenses/${PKGNAME}
PLIST_FILES+=	${_LICENSE_DIR}/catalog.mk ${_LICENSE_DIR}/LICENSE \
		${LICENSE:S,^,${_LICENSE_DIR}/,}
.endif

# The placeholders every packing list may use, after the port's own words.
# The directories are relative to PREFIX; LOCALBASE stays absolute.
PLIST_SUB+=	PREFIX=%D LOCALBASE=${LOCALBASE} OSREL=${OSREL} \
		DATADIR=${DATADIR_REL} DOCSDIR=${DOCSDIR_REL} \
		EXAMPLESDIR=${EXAMPLESDIR_REL} WWWDIR=${WWWDIR_REL} \
		ETCDIR=${ETCDIR_REL}

# Dependencies as directories (with @flavor where given), for describe.
.for _k in EXTRACT PATCH FETCH BUILD LIB RUN
_${_k}_DEPDIRS=	${${_k}_DEPENDS:C/^[^:]*:([^:]*).*/\1/}
.endfor
_INDEX_BUILD_DEPDIRS=	${_EXTRACT_DEPDIRS} ${_PATCH_DEPDIRS} \
			${_FETCH_DEPDIRS} ${_BUILD_DEPDIRS} ${_LIB_DEPDIRS}
_INDEX_RUN_DEPDIRS=	${_LIB_DEPDIRS} ${_RUN_DEPDIRS}

all:
	@printf '%s\n' "===> ${PKGNAME}: the stand-in framework builds nothing"

# describe: the port's INDEX line, with each dependency named by the package
# name of the port it points to (asked of that port with -V PKGNAME).  The
# dependency fields hold only direct dependencies; Tools/make-index.sh adds
# the run dependencies of dependencies.  MAKEFLAGS is emptied for those
# questions so that a FLAVOR given to this port does not reach them.
describe:
	@set -f; \
	_dep_pkgs() { \
		_dl=; \
		for _dd in "$$@"; do \
			_df=; \
			case $$_dd in *@*) _df=FLAVOR=$${_dd##*@}; _dd=$${_dd%@*} ;; esac; \
			case $$_dd in /*) ;; *) _dd=${PORTSDIR}/$$_dd ;; esac; \
			_dp=$$(MAKEFLAGS= ${MAKE} -C "$$_dd" -V PKGNAME $$_df) || return 1; \
			_dl="$$_dl $$_dp"; \
		done; \
		printf '%s\n' $$_dl | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/^ *//; s/ *$$//'; \
	}; \
	_bd=$$(_dep_pkgs ${_INDEX_BUILD_DEPDIRS}) || exit 1; \
	_rd=$$(_dep_pkgs ${_INDEX_RUN_DEPDIRS}) || exit 1; \
	_ed=$$(_dep_pkgs ${_EXTRACT_DEPDIRS}) || exit 1; \
	_pd=$$(_dep_pkgs ${_PATCH_DEPDIRS}) || exit 1; \
	_fd=$$(_dep_pkgs ${_FETCH_DEPDIRS}) || exit 1; \
	printf '%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s\n' \
	    ${PKGNAME:Q} ${.CURDIR:Q} ${PREFIX:Q} ${COMMENT:Q} ${DESCR:tA:Q} \
	    ${MAINTAINER:Q} ${CATEGORIES:Q} "$$_bd" "$$_rd" ${WWW:Q} \
	    "$$_ed" "$$_pd" "$$_fd"

.PHONY: all describe
