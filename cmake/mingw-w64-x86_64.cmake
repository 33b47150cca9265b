# Cross-build for 64-bit Windows with the mingw-w64 GCC (Debian's g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEXO_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix-threads flavour of the compiler: the one whose C++ runtime has std::thread.
find_program(CMAKE_C_COMPILER NAMES ${VEXO_MINGW_TRIPLE}-gcc-posix ${VEXO_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VEXO_MINGW_TRIPLE}-g++-posix ${VEXO_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VEXO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEXO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages such as an installed Vexolib may live in any prefix the host project names.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
