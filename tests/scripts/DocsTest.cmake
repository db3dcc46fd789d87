# cmake -DSOURCE_DIR=... -P DocsTest.cmake
# The docs speak of one build folder scheme, build/<name> as scripts/test
# makes them; the performance figures are current ones, not a history keyed
# to commits; the shipped udev rule grants nothing until a device is added.
file(GLOB docs ${SOURCE_DIR}/README.md ${SOURCE_DIR}/docs/*.md ${SOURCE_DIR}/fuzz/README.md)
foreach(doc ${docs})
  file(READ ${doc} text)
  string(REGEX MATCH "[ `(/]build-[a-z0-9]+" other "${text}")
  if(other)
    message(FATAL_ERROR "${doc}: a build folder outside build/: '${other}'")
  endif()
endforeach()

file(READ ${SOURCE_DIR}/docs/PERFORMANCE.md performance)
# A commit hash: seven or more hex digits with a letter and a digit among them.
string(REGEX MATCHALL "[^0-9A-Za-z_][0-9a-f]*[a-f][0-9a-f]*[^0-9A-Za-z_]" words " ${performance} ")
foreach(word ${words})
  string(REGEX REPLACE "^.(.*).$" "\\1" word "${word}")
  string(LENGTH "${word}" length)
  if(length GREATER_EQUAL 7 AND word MATCHES "[0-9]")
    message(FATAL_ERROR "docs/PERFORMANCE.md names a commit, ${word}: figures there are the current ones")
  endif()
endforeach()

file(STRINGS ${SOURCE_DIR}/packaging/udev/70-hidport.rules rules REGEX "^[^#]")
foreach(rule ${rules})
  if(NOT rule MATCHES "^[ \t]*$")
    message(FATAL_ERROR "packaging/udev/70-hidport.rules grants access as shipped: ${rule}")
  endif()
endforeach()
