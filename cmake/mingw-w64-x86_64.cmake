# Cross-compiles for 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LAPPAK_MINGW_PREFIX x86_64-w64-mingw32)
# The variant with POSIX threads, where there is one, has std::mutex, which
# the test framework needs; the programs themselves start no threads.
find_program(LAPPAK_MINGW_CC NAMES ${LAPPAK_MINGW_PREFIX}-gcc-posix ${LAPPAK_MINGW_PREFIX}-gcc)
find_program(LAPPAK_MINGW_CXX NAMES ${LAPPAK_MINGW_PREFIX}-g++-posix ${LAPPAK_MINGW_PREFIX}-g++)
set(CMAKE_C_COMPILER ${LAPPAK_MINGW_CC})
set(CMAKE_CXX_COMPILER ${LAPPAK_MINGW_CXX})
set(CMAKE_RC_COMPILER ${LAPPAK_MINGW_PREFIX}-windres)

# Headers and libraries come from the Windows sysroot only; build tools from
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LAPPAK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# MinGW's GCC 12 warns inside the standard library's own code, inlined at
# -O2: a literal joined to a string taken for an overlapping memcpy (GCC bug
# 105329, -Wrestrict), a vector's insert for a copy out of bounds or out of
# an empty region (-Warray-bounds, -Wstringop-overread) and std::regex's
# states for uninitialized ones (-Wmaybe-uninitialized). The native build
# keeps all four.
set(CMAKE_CXX_FLAGS_INIT
    "-Wno-restrict -Wno-array-bounds -Wno-stringop-overread -Wno-maybe-uninitialized")

# The programs carry their C++ runtime inside, so no MinGW DLL has to sit
# beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests built here run under Wine when it is installed, in a Wine prefix of
# the build's own (made on first use), so that they neither need nor change
# the user's Wine setup, and without Wine's diagnostics in their output.
find_program(LAPPAK_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(LAPPAK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
                                    ${LAPPAK_WINE})
endif()
