# Cross-compiling for Windows with Debian's MinGW-w64, for i686 (the original 32-bit platform)
# or x86_64: -DVERDICT_MINGW_ARCH=i686 or x86_64. The -posix compilers, since the C++ library of
# the -win32 ones has no std::thread or std::mutex. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT VERDICT_MINGW_ARCH)
    set(VERDICT_MINGW_ARCH x86_64)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VERDICT_MINGW_ARCH)
set(CMAKE_SYSTEM_PROCESSOR ${VERDICT_MINGW_ARCH})
set(VERDICT_MINGW_TRIPLE ${VERDICT_MINGW_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${VERDICT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VERDICT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VERDICT_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VERDICT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no MinGW runtime DLLs to find at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Debian's loaders themselves: /usr/bin/wine always starts the 32-bit one first.
if(VERDICT_MINGW_ARCH STREQUAL "x86_64")
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
else()
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
endif()
