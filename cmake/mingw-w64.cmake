# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads
# variant, for std::thread and std::mutex). The runtime is linked
# statically, so the programs need only the system's DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TIRLO_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TIRLO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIRLO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TIRLO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TIRLO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (scripts/test-windows.sh prepares it).
find_program(TIRLO_WINE wine)
if(TIRLO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TIRLO_WINE})
endif()
