# What the mingw-w64 toolchain files share; each sets HIDPORT_MINGW_TARGET (the
# target triple) and CMAKE_SYSTEM_PROCESSOR, then includes this. The compilers
# are Debian's POSIX threading variant: the win32 one has no std::mutex. Tests
# run under Wine through the emulator setting.
if(NOT HIDPORT_MINGW_TARGET)
  message(FATAL_ERROR "use cmake/toolchains/i686-w64-mingw32.cmake or x86_64-w64-mingw32.cmake")
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${HIDPORT_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HIDPORT_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${HIDPORT_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HIDPORT_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The loader of the build's width: Debian's `wine` is the 32-bit loader, which
# starts a 64-bit program through a second process, a step that once failed
# to start a test ("ShellExecuteEx failed"); Debian keeps wine64 off PATH.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
  find_program(HIDPORT_WINE NAMES wine64 wine PATHS /usr/lib/wine)
else()
  find_program(HIDPORT_WINE wine)
endif()
if(HIDPORT_WINE)
  # Through wine-run, which starts a program again when Wine failed to start it.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run ${HIDPORT_WINE})
endif()
