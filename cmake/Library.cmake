# The library for other programs, static and shared, and its install rules:
#
#   lib/liblpk.a, lib/liblpk.so.1.0 (soname liblpk.so.1) and liblpk.so
#   include/lpk/*.h                        the public headers
#   lib/pkgconfig/lpk.pc                   for pkg-config
#   lib/cmake/lpk/                         for find_package(lpk): lpk::lpk is
#                                          the shared library, lpk::lpk_static
#                                          the static one
#
# Both are made of the objects of the codec, the archive and the host layer,
# compiled once: position independent, and with only the declarations of
# include/lpk/ visible outside the shared library, so that other programs
# cannot come to depend on anything else and the compiler keeps its freedom
# with the rest.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_lpk_parts lappak_codec lappak_archive lappak_platform lappak_capi)
set_target_properties(${_lpk_parts} PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

set(_lpk_objects)
foreach(_part IN LISTS _lpk_parts)
  list(APPEND _lpk_objects $<TARGET_OBJECTS:${_part}>)
endforeach()
set(_lpk_headers
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/lib>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

add_library(lpk STATIC ${_lpk_objects})
target_include_directories(lpk PUBLIC ${_lpk_headers})
set_target_properties(lpk PROPERTIES LINKER_LANGUAGE CXX EXPORT_NAME lpk_static)

add_library(lpk_shared SHARED ${_lpk_objects})
target_include_directories(lpk_shared PUBLIC ${_lpk_headers})
set_target_properties(lpk_shared PROPERTIES
  LINKER_LANGUAGE CXX
  OUTPUT_NAME lpk
  EXPORT_NAME lpk
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
if(NOT WIN32 AND NOT APPLE)
  # Every symbol the library needs is resolved when it is linked.
  target_link_options(lpk_shared PRIVATE -Wl,--no-undefined)
endif()
if(WIN32)
  # A DLL carries its C++ runtime as the programs do.
  target_link_options(lpk_shared PRIVATE -static)
endif()

# --- Install -----------------------------------------------------------------

install(TARGETS lpk lpk_shared EXPORT lpkTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
                NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/lib/lpk
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development
        FILES_MATCHING PATTERN "*.h")

set(_lpk_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lpk)
install(EXPORT lpkTargets NAMESPACE lpk:: DESTINATION ${_lpk_cmake_dir}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/lpkConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/lpkConfig.cmake
                              INSTALL_DESTINATION ${_lpk_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lpkConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lpkConfig.cmake ${PROJECT_BINARY_DIR}/lpkConfigVersion.cmake
        DESTINATION ${_lpk_cmake_dir}
        COMPONENT development)

# The pkg-config file names the prefix it is installed under, which is only
# known at install time: cmake --install --prefix and the package's /usr
# each get their own.
set(_lpk_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(LPK_PC_PREFIX "@LPK_PC_PREFIX@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/lpk.pc.in ${PROJECT_BINARY_DIR}/lpk.pc.in @ONLY)
install(CODE "set(_lpk_pc_template \"${PROJECT_BINARY_DIR}/lpk.pc.in\")
              set(_lpk_pc_dir \"${_lpk_pc_dir}\")"
        COMPONENT development)
install(CODE [[
  set(LPK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(_lpk_pc "${CMAKE_INSTALL_PREFIX}/${_lpk_pc_dir}/lpk.pc")
  message(STATUS "Installing: $ENV{DESTDIR}${_lpk_pc}")
  configure_file("${_lpk_pc_template}" "$ENV{DESTDIR}${_lpk_pc}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_lpk_pc}")
]] COMPONENT development)
