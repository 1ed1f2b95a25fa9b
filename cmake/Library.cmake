# The library for other programs, static and shared, and its install rules:
#
#   lib/liblpk.a, lib/liblpk.so.1.0 (soname liblpk.so.1) and liblpk.so
#   include/lpk.h, include/lpk_version.h   the C face, the one stable
#   include/lpk.hpp                        interface, and the header-only C++
#                                          face over it
#   lib/pkgconfig/lpk.pc                   for pkg-config
#   lib/cmake/lpk/                         for find_package(lpk): lpk::lpk is
#                                          the shared library, lpk::lpk_static
#                                          the static one
#
# Both are made of the objects of the codec, the archive, the host layer and
# the C face, compiled once: position independent and hidden. The shared
# library exports the lpk_* calls of include/lpk.h and nothing else
# (cmake/liblpk.map), so that other programs cannot come to depend on the
# C++ code under them, which stays free to change; lib/lpk/*.h are that
# code's own headers and are not installed.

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
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# On Windows the calls of lpk.h are marked for the DLL's export table, which
# then holds them alone. The objects are shared with the static library, so
# a program linking that exports them too, which costs it nothing.
if(WIN32)
  target_compile_definitions(lappak_capi PRIVATE LPK_SHARED_BUILD)
endif()

add_library(lpk STATIC ${_lpk_objects})
target_include_directories(lpk PUBLIC ${_lpk_headers})
set_target_properties(lpk PROPERTIES LINKER_LANGUAGE CXX EXPORT_NAME lpk_static)
# The static library's users link what its objects need: threads, and the
# C++ runtime with its maths library as this compiler links them, which a
# program linked by a C compiler's driver has to name (lpk.pc's Libs.private
# says the same).
find_package(Threads REQUIRED)
set(_lpk_runtime_libs ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(FILTER _lpk_runtime_libs INCLUDE REGEX "^(stdc\\+\\+|c\\+\\+|c\\+\\+abi|m)$")
list(REMOVE_DUPLICATES _lpk_runtime_libs)
set(_lpk_runtime_for_c ${_lpk_runtime_libs})
list(TRANSFORM _lpk_runtime_for_c PREPEND "$<$<LINK_LANGUAGE:C>:")
list(TRANSFORM _lpk_runtime_for_c APPEND ">")
target_link_libraries(lpk INTERFACE Threads::Threads ${_lpk_runtime_for_c})

add_library(lpk_shared SHARED ${_lpk_objects})
target_include_directories(lpk_shared PUBLIC ${_lpk_headers})
set_target_properties(lpk_shared PROPERTIES
  LINKER_LANGUAGE CXX
  OUTPUT_NAME lpk
  EXPORT_NAME lpk
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
if(NOT WIN32 AND NOT APPLE)
  # Every symbol the library needs is resolved when it is linked, and only
  # the calls of lpk.h are exported.
  set(_lpk_version_script ${CMAKE_CURRENT_LIST_DIR}/liblpk.map)
  target_link_options(lpk_shared PRIVATE -Wl,--no-undefined
                      -Wl,--version-script=${_lpk_version_script})
  set_target_properties(lpk_shared PROPERTIES LINK_DEPENDS ${_lpk_version_script})
endif()
if(WIN32)
  # A DLL carries its C++ runtime as the programs do.
  target_link_options(lpk_shared PRIVATE -static)
endif()

# --- Install -----------------------------------------------------------------

# The components are the packages' split: "runtime" is what a program built
# on the library needs at run time (liblpk.so.1 and the file it names), and
# "development" what building one takes (headers, liblpk.so, liblpk.a, the
# pkg-config file, the CMake package and the example).
install(TARGETS lpk lpk_shared EXPORT lpkTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# lpk.hpp is installed once it is in the tree.
file(GLOB _lpk_public_headers CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/include/lpk.h ${PROJECT_SOURCE_DIR}/include/lpk.hpp)
install(FILES ${_lpk_public_headers} ${PROJECT_BINARY_DIR}/include/lpk_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)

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

# pkg-config --static names what the static library's objects need beyond
# the C library: the C++ runtime and threads.
set(_lpk_private_libs ${_lpk_runtime_libs})
if(CMAKE_USE_PTHREADS_INIT)
  list(APPEND _lpk_private_libs pthread)
endif()
list(TRANSFORM _lpk_private_libs PREPEND "-l")
list(JOIN _lpk_private_libs " " LPK_PC_LIBS_PRIVATE)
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

# The C and C++ examples of examples/, for a reader of the installed library
# to build; the package of the library's headers keeps them in its own
# documentation folder.
set(LPK_EXAMPLES_DIR "${CMAKE_INSTALL_DOCDIR}/examples" CACHE STRING
    "Where the library's examples are installed, under the prefix")
file(GLOB _lpk_examples CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/examples/*.c ${PROJECT_SOURCE_DIR}/examples/*.cpp
     ${PROJECT_SOURCE_DIR}/examples/*.py ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
     ${PROJECT_SOURCE_DIR}/examples/README.md)
install(FILES ${_lpk_examples} DESTINATION ${LPK_EXAMPLES_DIR} COMPONENT development)
