# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P ConsumePackage.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The tool on PATH, its man page, the docs and the udev template.
if(HAS_TOOL)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${prefix}/bin:/usr/bin:/bin hidport --version
                  OUTPUT_VARIABLE version RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT version MATCHES "^hidport [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "the installed tool does not run from PATH: ${result} '${version}'")
  endif()
  set(tool_files share/man/man1/hidport.1)
  # The man page and the udev rule help name the installed files, not the
  # source tree's.
  file(READ ${prefix}/share/man/man1/hidport.1 man)
  if(NOT man MATCHES "The full guide: ${prefix}/share/doc/hidport/TOOL.md")
    message(FATAL_ERROR "the installed man page does not name the installed guide")
  endif()
  execute_process(COMMAND ${prefix}/bin/hidport udev-rule --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT help MATCHES "see\n  /[^\n]*/share/hidport/udev/70-hidport[.]rules[.]\n")
    message(FATAL_ERROR "`hidport udev-rule --help` does not name the installed rule template: ${help}")
  endif()
  execute_process(COMMAND ${prefix}/bin/hidport send --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT help MATCHES "\nSee /[^\n ]*/share/doc/hidport/TOOL[.]md or man hidport[.]\n")
    message(FATAL_ERROR "`hidport send --help` does not name the installed guide: ${help}")
  endif()
endif()
foreach(file ${tool_files} share/doc/hidport/README.md share/doc/hidport/TOOL.md
        share/hidport/udev/70-hidport.rules)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
find_library(installed hidport PATHS ${prefix}/lib ${prefix}/lib64 NO_DEFAULT_PATH REQUIRED)
get_filename_component(libdir ${installed} DIRECTORY)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/cmake-build/consumer)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/cmake-build/virtual_device_test)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/cmake-build/virtual_gamepad)

# The examples build against the installed package alone.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/../../examples -B ${WORK_DIR}/examples-build -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/examples-build)

# The same client through pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CXX NAMES c++ g++ REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
                ${PKG_CONFIG} --cflags --libs hidport
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know hidport")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX} -std=c++17 ${SOURCE_DIR}/consumer/consumer.cpp ${flags} -o ${WORK_DIR}/pc-consumer)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/pc-consumer)
run(${CXX} -std=c++17 ${SOURCE_DIR}/../../examples/virtual_gamepad.cpp ${flags} -o ${WORK_DIR}/pc-virtual-gamepad)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/pc-virtual-gamepad)

# Without LD_LIBRARY_PATH, a client in a non-standard prefix finds the
# library through its rpath, as the README shows.
run(${CXX} -std=c++17 ${SOURCE_DIR}/consumer/consumer.cpp ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/rpath-consumer)
run(${WORK_DIR}/rpath-consumer)
