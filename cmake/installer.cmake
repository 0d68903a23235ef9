# The Windows installer, in a Windows tree: `cmake --build <tree> --target installer`
# installs the tree (the files of the zip) into <tree>/installer/stage and makes
# <tree>/installer/KIVO_Vintrax-<version>-win32-setup.exe (win64 in an x86_64
# tree) from packaging/windows/KIVO_Vintrax.nsi with makensis. The i686 tree
# makes the shipped installer; the x86_64 twin is the one Wine's 64-bit
# loader runs in the package checks.
find_program(QUILLON_MAKENSIS makensis)
if(NOT QUILLON_MAKENSIS)
  message(STATUS "makensis not found: no installer target (scripts/install-deps installs nsis)")
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(nsis_arch x86)
  set(windows_flavour win32)
else()
  set(nsis_arch amd64)
  set(windows_flavour win64)
endif()
set(installer_dir ${PROJECT_BINARY_DIR}/installer)
set(installer_stage ${installer_dir}/stage)
set(QUILLON_INSTALLER ${installer_dir}/KIVO_Vintrax-${PROJECT_VERSION}-${windows_flavour}-setup.exe)
set(nsis_script ${PROJECT_SOURCE_DIR}/packaging/windows/KIVO_Vintrax.nsi)

add_custom_command(OUTPUT ${QUILLON_INSTALLER}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_stage}
  COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${installer_stage}
  COMMAND ${QUILLON_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DARCH=${nsis_arch}
          -DSTAGE=${installer_stage} -DOUTFILE=${QUILLON_INSTALLER} ${nsis_script}
  DEPENDS quillon vintrax KIVO_Vintrax ${nsis_script} ${QUILLON_README}
  COMMENT "Windows installer ${QUILLON_INSTALLER}"
  VERBATIM)
add_custom_target(installer DEPENDS ${QUILLON_INSTALLER})
