# Cross-compiles the 32-bit Windows build with mingw-w64 (Debian's
# g++-mingw-w64-i686); its tests run under 32-bit Wine.
set(HIDPORT_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-posix.cmake)
