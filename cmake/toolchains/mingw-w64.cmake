# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers
# (the -posix flavour, whose std::thread GoogleTest needs), Windows programs
# that need nothing beside them but the board maker's DLL, and wine to run
# them for the tests. QUORIN_MINGW_TRIPLE is set by the file that includes this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUORIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORIN_MINGW_TRIPLE}-windres)

# Only the cross toolchain's own folders are searched for libraries, headers
# and packages; programs come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and the threads library linked in: quorin-cal.exe
# and the simulated DLL run on a bare Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests run the programs under wine (QUORIN_WINE_NAMES: the loaders of the
# target's width, in the order tried).
find_program(QUORIN_WINE NAMES ${QUORIN_WINE_NAMES} PATHS /usr/lib/wine)
if(QUORIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORIN_WINE})
endif()
