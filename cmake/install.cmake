# Installation and release packages.
#
# Natively `cmake --install` puts the library (lib/libquillon.so) and its
# header (include/Quillon.h), the console front end vintrax, the simulated
# device vintrax-devsim (bin/) and README.md (share/doc/quillon/) under the
# prefix; vintrax finds the library through its run path $ORIGIN/../lib, so
# the tree works wherever it is put. In a Windows tree the programs and
# Quillon.dll go side by side into the prefix itself, as Windows binds the
# DLL beside the program. cmake/package.cmake makes the packages.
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
  set(QUILLON_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillon)
  install(TARGETS quillon LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/flasher/Quillon.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS vintrax vintrax-devsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${QUILLON_README} DESTINATION ${QUILLON_INSTALL_DOCDIR})
  # The library from the program's own place, not from the build tree.
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(vintrax PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
