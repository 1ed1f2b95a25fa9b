# Install rules and packages for lappak, lapunpak and lpk.
#
#   cmake --install <build> [--prefix <dir>]   programs in bin/, manual pages
#                                              in share/man/man1/, FORMAT.md in
#                                              share/doc/lappak/, lpk's shell
#                                              completions in share/bash-completion
#                                              and share/zsh
#   components                                 programs (the package lappak),
#                                              runtime and development (the
#                                              library's, cmake/Library.cmake),
#                                              python (not installed unless
#                                              named); scripts/package.sh
#                                              makes the Debian packages of them
#
# Included by the top-level CMakeLists.txt after the targets lappak and
# lapunpak exist. Everything system-specific is guarded, so that a cross build
# (for Windows, say) gets install rules for its programs and an archive
# generator, and nothing that needs Debian tools.

include(GNUInstallDirs)

set(LAPPAK_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}/..")
cmake_path(ABSOLUTE_PATH LAPPAK_PACKAGING_DIR NORMALIZE)

# --- Programs ----------------------------------------------------------------

set(_lappak_programs "")
foreach(_program IN ITEMS lappak lapunpak lpk_program)
  if(TARGET ${_program})
    list(APPEND _lappak_programs ${_program})
  else()
    message(WARNING "Packaging: target ${_program} is not defined; it is not installed")
  endif()
endforeach()
if(_lappak_programs)
  install(TARGETS ${_lappak_programs}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT programs)
endif()

# Everything the install rules take, so that building this one target (as
# scripts/demo.sh does) leaves cmake --install nothing missing.
add_custom_target(installed_parts)
add_dependencies(installed_parts ${_lappak_programs} lpk lpk_shared)

# --- Manual pages --------------------------------------------------------------
#
# Debian wants manual pages compressed; on systems with gzip the build makes
# reproducible (-n: no name, no time stamp) compressed copies, otherwise the
# plain pages are installed. Windows builds carry no manual pages.

set(_lappak_man_sources
    "${LAPPAK_PACKAGING_DIR}/man/lappak.1"
    "${LAPPAK_PACKAGING_DIR}/man/lapunpak.1"
    "${LAPPAK_PACKAGING_DIR}/man/lpk.1")
# The library's page, lpk(3), goes with its headers.
set(_lappak_man3_sources "")
if(EXISTS "${LAPPAK_PACKAGING_DIR}/man/lpk.3")
  list(APPEND _lappak_man3_sources "${LAPPAK_PACKAGING_DIR}/man/lpk.3")
endif()

if(NOT WIN32)
  find_program(LAPPAK_GZIP_EXECUTABLE NAMES gzip)
  mark_as_advanced(LAPPAK_GZIP_EXECUTABLE)
  set(_lappak_man_installed "")
  set(_lappak_man3_installed "")
  if(LAPPAK_GZIP_EXECUTABLE)
    set(_lappak_man_build_dir "${CMAKE_BINARY_DIR}/man")
    foreach(_page IN LISTS _lappak_man_sources _lappak_man3_sources)
      cmake_path(GET _page FILENAME _name)
      set(_copy "${_lappak_man_build_dir}/${_name}")
      add_custom_command(
        OUTPUT "${_copy}.gz"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${_lappak_man_build_dir}"
        COMMAND ${CMAKE_COMMAND} -E copy "${_page}" "${_copy}"
        COMMAND "${LAPPAK_GZIP_EXECUTABLE}" -9 -n -f "${_copy}"
        DEPENDS "${_page}"
        COMMENT "Compressing manual page ${_name}"
        VERBATIM)
      if(_name MATCHES "\\.3$")
        list(APPEND _lappak_man3_installed "${_copy}.gz")
      else()
        list(APPEND _lappak_man_installed "${_copy}.gz")
      endif()
    endforeach()
    add_custom_target(lappak_man_pages ALL DEPENDS ${_lappak_man_installed} ${_lappak_man3_installed})
    add_dependencies(installed_parts lappak_man_pages)
    # Whatever builds a program also builds the pages the install rule
    # needs, so cmake --install works after a build of the programs alone.
    foreach(_program IN LISTS _lappak_programs)
      add_dependencies(${_program} lappak_man_pages)
    endforeach()
  else()
    set(_lappak_man_installed ${_lappak_man_sources})
    set(_lappak_man3_installed ${_lappak_man3_sources})
  endif()
  install(FILES ${_lappak_man_installed}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT programs)
  install(FILES ${_lappak_man3_installed}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
          COMPONENT development)
endif()

# --- Shell completions of lpk --------------------------------------------------------

if(NOT WIN32)
  install(FILES "${LAPPAK_PACKAGING_DIR}/completion/lpk.bash"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME lpk
          COMPONENT programs)
  install(FILES "${LAPPAK_PACKAGING_DIR}/completion/_lpk"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
          COMPONENT programs)
endif()

# --- The Python package ----------------------------------------------------------
#
# Only for the Debian package, which names the folder Debian's interpreter
# reads (cmake --install --component python); a plain install leaves it
# out, since no interpreter reads that folder under /usr/local.

if(NOT WIN32)
  set(LPK_PYTHON_DIR "lib/python3/dist-packages" CACHE STRING
      "Where the Python package lpk is installed, under the prefix")
  install(DIRECTORY "${LAPPAK_PACKAGING_DIR}/bindings/python/lpk"
          DESTINATION ${LPK_PYTHON_DIR}
          COMPONENT python EXCLUDE_FROM_ALL
          FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()

# --- Documentation -----------------------------------------------------------------

if(EXISTS "${LAPPAK_PACKAGING_DIR}/docs/FORMAT.md")
  install(FILES "${LAPPAK_PACKAGING_DIR}/docs/FORMAT.md"
          DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT programs)
endif()

# --- Packages ------------------------------------------------------------------------
#
# Only the top-level project configures CPack, so that the file can be included
# from a larger build without taking over its packaging.

if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

# The Debian packages are made by scripts/package.sh from the components
# above; CPack makes the plain archives.
set(CPACK_PACKAGE_NAME "lappak")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The lappak team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "compact archiver for racing-game replay files")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "lappak")
set(CPACK_STRIP_FILES TRUE)

# Source package: the tree without build directories and version control.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out[^/]*/" "\\\\.swp$")

if(WIN32)
  # Cross or native Windows build: a plain archive of bin/ and share/doc/.
  set(CPACK_GENERATOR "ZIP")
else()
  set(CPACK_GENERATOR "TGZ")
endif()

include(CPack)
