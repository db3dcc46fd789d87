# Compiler settings shared by every target.

function(hidport_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-attributes)
  endif()
endfunction()

if(HIDPORT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(HIDPORT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT HIDPORT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HIDPORT_SANITIZE: unknown value '${HIDPORT_SANITIZE}'")
endif()

if(WIN32 AND NOT MSVC)
  # Windows programs here need no compiler runtime DLLs beside them.
  add_link_options(-static)
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)
endif()
