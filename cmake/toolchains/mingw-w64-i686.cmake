# Windows x86 (32-bit) with Debian's MinGW-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QUORIN_MINGW_TRIPLE i686-w64-mingw32)
# Double arithmetic on SSE2, as on x86-64: the x87 unit would round every
# intermediate result twice and the tables would not match the 64-bit
# builds'. Windows keeps the stack only 4-byte aligned at the entry of the
# DLL's exports and of threads, so each function realigns its own for SSE.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(QUORIN_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
