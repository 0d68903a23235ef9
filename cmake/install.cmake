# Installation and release packages.
#
# Natively `cmake --install` puts the library (lib/libquillon.so.1 and its
# real file libquillon.so.1.6.2, with the link lib/libquillon.so) and its
# header (include/Quillon.h), the console front end vintrax and the simulated
# device vintrax-devsim (bin/) with their manual pages (share/man/man1/) and
# README.md (share/doc/quillon/) under the prefix; vintrax finds the library
# through its run path $ORIGIN/../lib, so the tree works wherever it is put.
# In a Windows tree the programs and Quillon.dll go side by side into the
# prefix itself, as Windows binds the DLL beside the program.
#
# Natively every file belongs to the component of the Debian package that
# ships it (cmake/debian.cmake):
#   library       libquillon.so.1 and its real file      -> libquillon1
#   development   Quillon.h and the link libquillon.so   -> libquillon-dev
#   programs      vintrax, vintrax-devsim, their pages   -> vintrax
# cmake/package.cmake makes the packages.
include(GNUInstallDirs)

set(QUILLON_README ${PROJECT_SOURCE_DIR}/README.md)

if(WIN32)
  # The binaries only: no import library, no tests.
  set(windows_binaries $<TARGET_FILE:quillon>)
  foreach(program vintrax KIVO_Vintrax)
    if(TARGET ${program})
      list(APPEND windows_binaries $<TARGET_FILE:${program}>)
    endif()
  endforeach()
  install(PROGRAMS ${windows_binaries} DESTINATION .)
  install(FILES ${QUILLON_README} DESTINATION .)
else()
  install(TARGETS quillon
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/flasher/Quillon.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)
  install(TARGETS vintrax vintrax-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)
  if(QUILLON_MANPAGES)
    install(FILES ${QUILLON_MANPAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endif()
  # The packages carry README.md in their own documentation folders instead.
  install(FILES ${QUILLON_README} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillon COMPONENT readme)
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
