# What Debian expects in each package besides the programs and the library,
# made from packaging/debian/ when the native tree is built:
#   /usr/share/doc/<package>/copyright              packaging/debian/copyright (machine-readable)
#   /usr/share/doc/<package>/changelog.Debian.gz    packaging/debian/changelog with the
#                                                   maintainer filled in, gzip -9n
#   /usr/share/doc/<package>/README.md.gz           README.md (vintrax and libquillon-dev)
#   /usr/share/lintian/overrides/<package>          packaging/debian/<package>.lintian-overrides
# These go only into the packages (EXCLUDE_FROM_ALL): a plain `cmake --install`
# leaves them out. cmake/package.cmake names the packages after
# QUILLON_DEBIAN_PACKAGE_<component>.
set(debian_sources ${PROJECT_SOURCE_DIR}/packaging/debian)
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${debian_dir})

get_target_property(quillon_soversion quillon SOVERSION)
set(QUILLON_DEBIAN_PACKAGE_library libquillon${quillon_soversion})
set(QUILLON_DEBIAN_PACKAGE_development libquillon-dev)
set(QUILLON_DEBIAN_PACKAGE_programs vintrax)
set(QUILLON_DEBIAN_COMPONENTS library development programs)

# The newest changelog entry names the version being packaged: this one, with
# its Debian revision.
file(STRINGS ${debian_sources}/changelog newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^quillon \\(([0-9][A-Za-z0-9.+~]*)-([A-Za-z0-9.+~]+)\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: \"${newest_entry}\" is no entry \"quillon (VERSION-REVISION) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry is for ${CMAKE_MATCH_1}, the sources are "
    "${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}-1")
endif()
set(QUILLON_DEBIAN_REVISION ${CMAKE_MATCH_2})

# The maintainer of the packages, also the signer of the changelog entry. The
# default names no one: it says that the setting was not made, at an address
# under .invalid (RFC 2606), which no mail reaches and which stands for no
# one's real domain. A distributor sets a real one (README, "Installing and
# release packages").
set(unset_contact "Unset QUILLON_PACKAGE_CONTACT <quillon-package-contact@unset.invalid>")
set(QUILLON_PACKAGE_CONTACT ${unset_contact} CACHE STRING "Maintainer of the Debian packages: Name <address>")
# Trees configured before keep the earlier default, which had no domain.
if(QUILLON_PACKAGE_CONTACT STREQUAL "Quillon maintainers <quillon@invalid>")
  set_property(CACHE QUILLON_PACKAGE_CONTACT PROPERTY VALUE ${unset_contact})
endif()
if(NOT QUILLON_PACKAGE_CONTACT MATCHES "^[^<>@,]*[^<>@, ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "QUILLON_PACKAGE_CONTACT must read \"Name <address>\", not \"${QUILLON_PACKAGE_CONTACT}\"")
endif()

configure_file(${debian_sources}/changelog ${debian_dir}/changelog.Debian @ONLY)
configure_file(${QUILLON_README} ${debian_dir}/README.md COPYONLY)
find_program(QUILLON_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${debian_dir}/changelog.Debian.gz ${debian_dir}/README.md.gz
  COMMAND ${QUILLON_GZIP} -9nkf ${debian_dir}/changelog.Debian ${debian_dir}/README.md
  DEPENDS ${debian_dir}/changelog.Debian ${debian_dir}/README.md
  COMMENT "Debian changelog and README"
  VERBATIM)
add_custom_target(debian_docs ALL DEPENDS ${debian_dir}/changelog.Debian.gz ${debian_dir}/README.md.gz)

foreach(component IN LISTS QUILLON_DEBIAN_COMPONENTS)
  set(package ${QUILLON_DEBIAN_PACKAGE_${component}})
  set(docs ${debian_sources}/copyright ${debian_dir}/changelog.Debian.gz)
  if(NOT component STREQUAL library)
    list(APPEND docs ${debian_dir}/README.md.gz)
  endif()
  install(FILES ${docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(EXISTS ${debian_sources}/${package}.lintian-overrides)
    install(FILES ${debian_sources}/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()
