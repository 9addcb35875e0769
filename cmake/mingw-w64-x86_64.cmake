# Cross-builds the Windows programs (64-bit) with Debian's mingw-w64, the
# posix-threads variant (std::thread and std::mutex through winpthreads).
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Every executable is linked statically (libstdc++, libgcc, winpthreads):
# intlzr.exe and zembrel-bench.exe need no DLL beside them. Test executables
# run under wine through CMAKE_CROSSCOMPILING_EMULATOR (scripts/windows.sh
# sets up the prefix and the guard around every wine run).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# windows.h without its rarely used parts (winspool.h would turn SetPort into
# SetPortA) and without min/max macros.
set(CMAKE_CXX_FLAGS_INIT "-DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Runs a Windows executable on this machine (tests, test discovery).
find_program(INTLZR_WINE NAMES wine64 wine)
if(INTLZR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${INTLZR_WINE})
endif()
