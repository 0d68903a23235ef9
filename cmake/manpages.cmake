# Manual pages vintrax(1) and vintrax-devsim(1), made when the native tree is
# built: help2man reads each program's own --help (through
# packaging/man/help-for-man, which adds the subcommands' help texts) and adds
# the sections of packaging/man/<program>.h2m (environment, serial ports, ...).
# vintrax's EXIT STATUS and SIGNALS come from its table of exit codes and
# signals (app/console/exit_codes.cpp): vintrax-exit-status-man writes them
# into <build>/man/vintrax-exit-status.h2m, which help2man includes first.
# The pages are gzipped as Debian installs them, into <build>/man/, and dated
# by the newest entry of packaging/debian/changelog so that the same sources
# give the same pages.
#
# Defines QUILLON_MANPAGES (the .1.gz files), empty when help2man is missing.
find_program(QUILLON_HELP2MAN help2man)
find_program(QUILLON_GZIP gzip)
set(QUILLON_MANPAGES)
if(NOT QUILLON_HELP2MAN OR NOT QUILLON_GZIP)
  message(WARNING "help2man or gzip not found: no manual pages (scripts/install-deps installs them)")
  return()
endif()

set(man_sources ${PROJECT_SOURCE_DIR}/packaging/man)
set(man_dir ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${man_dir})

# The release date: the trailer line of the newest changelog entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog trailers REGEX "^ -- ")
list(GET trailers 0 newest)
string(REGEX REPLACE "^ -- .*  " "" release_date "${newest}")
execute_process(COMMAND date -u -d "${release_date}" +%s
  OUTPUT_VARIABLE QUILLON_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_status)
if(NOT date_status EQUAL 0)
  message(FATAL_ERROR "packaging/debian/changelog: no date in \"${newest}\"")
endif()

set(vintrax_name "program the flash of M16C/M32C devices over a serial port")
set(vintrax-devsim_name "simulated M16C/M32C device on a pseudo-terminal")
set(vintrax_exit_status ${man_dir}/vintrax-exit-status.h2m)
add_custom_command(OUTPUT ${vintrax_exit_status}
  COMMAND vintrax-exit-status-man ${vintrax_exit_status}
  DEPENDS vintrax-exit-status-man
  COMMENT "EXIT STATUS and SIGNALS of vintrax(1)"
  VERBATIM)
# Each page's sections beyond --help, in the order the page shows them.
set(vintrax_includes ${vintrax_exit_status} ${man_sources}/vintrax.h2m)
set(vintrax-devsim_includes ${man_sources}/vintrax-devsim.h2m)

foreach(program vintrax vintrax-devsim)
  set(page ${man_dir}/${program}.1)
  set(include_options)
  foreach(include IN LISTS ${program}_includes)
    list(APPEND include_options --include=${include})
  endforeach()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env QUILLON_MAN_PROGRAM=$<TARGET_FILE:${program}>
            SOURCE_DATE_EPOCH=${QUILLON_RELEASE_EPOCH} LC_ALL=C.UTF-8
            ${QUILLON_HELP2MAN} --no-info
            "--version-string=${program} (Quillon) ${PROJECT_VERSION}"
            "--name=${${program}_name}"
            ${include_options}
            --output=${page}
            ${man_sources}/help-for-man
    COMMAND ${QUILLON_GZIP} -9nf ${page}
    DEPENDS ${program} ${man_sources}/help-for-man ${${program}_includes}
            ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    COMMENT "Manual page ${program}(1)"
    VERBATIM)
  list(APPEND QUILLON_MANPAGES ${page}.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${QUILLON_MANPAGES})
