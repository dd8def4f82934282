# Windows x86-64 with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORIN_MINGW_TRIPLE x86_64-w64-mingw32)
# Debian's wine64 loader directly: the wine wrapper goes through the 32-bit
# loader whenever wine32 is installed, which some kernels cannot start.
set(QUORIN_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
