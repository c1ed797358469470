# Cross-building for 64-bit Windows with Debian's MinGW-w64 (GCC 12, POSIX threads). The tests run
# under Wine's 64-bit loader, which Debian keeps out of PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Only the MinGW sysroot and the folders the build script hands over; never the host's libraries.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc and winpthread inside the executables: nothing but Windows' own DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(FENNEX_WINE64 wine64 PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine NO_DEFAULT_PATH)
if(FENNEX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FENNEX_WINE64})
endif()
