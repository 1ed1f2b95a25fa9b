# Install rules and packages for lappak, lapunpak and lpk.
#
#   cmake --install <build> [--prefix <dir>]   programs in bin/, manual pages
#                                              in share/man/man1/, FORMAT.md in
#                                              share/doc/lappak/, lpk's shell
#                                              completions in share/bash-completion
#                                              and share/zsh
#   cpack -G DEB  (in the build directory)     the Debian package lappak,
#                                              with the library of
#                                              cmake/Library.cmake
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

# --- Manual pages --------------------------------------------------------------
#
# Debian wants manual pages compressed; on systems with gzip the build makes
# reproducible (-n: no name, no time stamp) compressed copies, otherwise the
# plain pages are installed. Windows builds carry no manual pages.

set(_lappak_man_sources
    "${LAPPAK_PACKAGING_DIR}/man/lappak.1"
    "${LAPPAK_PACKAGING_DIR}/man/lapunpak.1"
    "${LAPPAK_PACKAGING_DIR}/man/lpk.1")

if(NOT WIN32)
  find_program(LAPPAK_GZIP_EXECUTABLE NAMES gzip)
  mark_as_advanced(LAPPAK_GZIP_EXECUTABLE)
  set(_lappak_man_installed "")
  if(LAPPAK_GZIP_EXECUTABLE)
    set(_lappak_man_build_dir "${CMAKE_BINARY_DIR}/man")
    foreach(_page IN LISTS _lappak_man_sources)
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
      list(APPEND _lappak_man_installed "${_copy}.gz")
    endforeach()
    add_custom_target(lappak_man_pages ALL DEPENDS ${_lappak_man_installed})
    # Whatever builds a program also builds the pages the install rule
    # needs, so cmake --install works after a build of the programs alone.
    foreach(_program IN LISTS _lappak_programs)
      add_dependencies(${_program} lappak_man_pages)
    endforeach()
  else()
    set(_lappak_man_installed ${_lappak_man_sources})
  endif()
  install(FILES ${_lappak_man_installed}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT programs)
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

set(CPACK_PACKAGE_NAME "lappak")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The lappak team")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "The lappak team <lappak-devel@lists.example.org>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "compact archiver for racing-game replay files")
set(CPACK_PACKAGE_DESCRIPTION
    "lappak packs racing-game replay files (.rpl) into a compact LPK archive
(.lpk) and lapunpak gives them back byte for byte. The packing is made for
the replay format: car positions are predicted from each car's earlier
frames and only the small differences are stored, with short codes for
the common values of the event records. Both programs list archives and
delete entries; lappak also updates and moves replays into an archive.
lpk does all of that in today's conventions, and tests archives, writes
replays to standard output, lists as JSON and works on all cores.")
# One package for the programs and the library: the library is small, and
# the programs do not link it dynamically, so splitting would buy nothing.
string(APPEND CPACK_PACKAGE_DESCRIPTION "
The package also holds liblpk, the library the programs are built on,
static and shared, with its headers, a pkg-config file and a CMake package
for other programs that read and write these archives.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "lappak")
set(CPACK_STRIP_FILES TRUE)

# Source package: the tree without build directories and version control.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out[^/]*/" "\\\\.swp$")

if(WIN32)
  # Cross or native Windows build: a plain archive of bin/ and share/doc/.
  set(CPACK_GENERATOR "ZIP")
elseif(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(CPACK_DEBIAN_PACKAGE_NAME "lappak")
  set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
  # A shlibs file for packages built on liblpk, and the ldconfig trigger.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  find_program(LAPPAK_DPKG_SHLIBDEPS_EXECUTABLE NAMES dpkg-shlibdeps)
  mark_as_advanced(LAPPAK_DPKG_SHLIBDEPS_EXECUTABLE)
  if(LAPPAK_DPKG_SHLIBDEPS_EXECUTABLE AND NOT CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  endif()
else()
  set(CPACK_GENERATOR "TGZ")
endif()

include(CPack)
