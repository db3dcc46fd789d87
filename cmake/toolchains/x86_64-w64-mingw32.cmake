# Cross-compiles the 64-bit Windows build with mingw-w64 (Debian's
# g++-mingw-w64-x86-64); its tests run under 64-bit Wine.
set(HIDPORT_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-posix.cmake)
