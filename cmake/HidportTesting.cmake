# GoogleTest and the helper every test directory uses.

if(CMAKE_CROSSCOMPILING)
  # The cross build compiles GoogleTest from Debian's source package.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # It defines the GTest:: targets itself.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # A Wine prefix of the build's own, of the build's width; without Mono and
  # Gecko, which the tests do not need and a fresh prefix would otherwise offer
  # to install.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(wine_arch win64)
  else()
    set(wine_arch win32)
  endif()
  set(HIDPORT_TEST_ENVIRONMENT
    "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" "WINEDEBUG=-all" "WINEARCH=${wine_arch}"
    "WINEDLLOVERRIDES=mscoree,mshtml=")
  set(HIDPORT_DEFAULT_LABEL windows)
  # Wine programs started at once on a prefix that does not exist yet race to
  # create it; this test makes the prefix first and every other waits for it.
  add_test(NAME wine_prefix COMMAND sh -c "wineboot --init && wineserver -w")
  set_tests_properties(wine_prefix PROPERTIES LABELS windows FIXTURES_SETUP wine_prefix
    ENVIRONMENT "${HIDPORT_TEST_ENVIRONMENT}")
else()
  find_package(GTest REQUIRED)
  set(HIDPORT_TEST_ENVIRONMENT "")
  set(HIDPORT_DEFAULT_LABEL unit)
endif()

# hidport_add_test(NAME SOURCES src... [LABELS label...] [LINK lib...] [ARGS arg...])
# One test program, one CTest test. Links the library archive (internals
# reachable), the tests' support library and GoogleTest's main unless LINK
# says otherwise. Tests of the
# cross build are labelled "windows" whatever LABELS says.
function(hidport_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LABELS;LINK;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  hidport_warnings(${name})
  if(NOT T_LINK)
    set(T_LINK hidport_static hidport_test_support GTest::gtest_main GTest::gmock)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LINK})
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  if(CMAKE_CROSSCOMPILING OR NOT T_LABELS)
    set(T_LABELS ${HIDPORT_DEFAULT_LABEL})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${HIDPORT_TEST_ENVIRONMENT}"
      FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()
