# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SLZPACK_MINGW_TRIPLE x86_64-w64-mingw32)

# Debian ships two thread models; the POSIX one has the full C++ thread
# library, and -static (set in the top CMakeLists) links its runtime in.
find_program(SLZPACK_MINGW_CXX NAMES ${SLZPACK_MINGW_TRIPLE}-g++-posix ${SLZPACK_MINGW_TRIPLE}-g++ REQUIRED)
find_program(SLZPACK_MINGW_CC NAMES ${SLZPACK_MINGW_TRIPLE}-gcc-posix ${SLZPACK_MINGW_TRIPLE}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${SLZPACK_MINGW_CXX})
set(CMAKE_C_COMPILER ${SLZPACK_MINGW_CC})
find_program(CMAKE_RC_COMPILER NAMES ${SLZPACK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SLZPACK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CTest (and gtest discovery) run the .exe files through Wine when it
# is there.
find_program(SLZPACK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(SLZPACK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SLZPACK_WINE})
endif()
