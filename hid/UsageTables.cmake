# Turns usage-tables.txt into UsageTables.cpp, the tables UsageNames.cpp
# reads. Run by the build: cmake -DIN=usage-tables.txt -DOUT=UsageTables.cpp -P UsageTables.cmake
file(STRINGS "${IN}" lines)
set(pages "")
set(usages "")
set(page "")
set(page_name "")
set(prefix "")
macro(end_page)
  if(NOT page STREQUAL "")
    string(APPEND pages "    {${page}, \"${page_name}\", ${prefix}},\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
    continue()
  endif()
  string(REPLACE "\\" "\\\\" line "${line}")
  string(REPLACE "\"" "\\\"" line "${line}")
  if(line MATCHES "^page (0x[0-9a-fA-F]+) (.+)$")
    end_page()
    set(page "${CMAKE_MATCH_1}")
    set(page_name "${CMAKE_MATCH_2}")
    set(prefix "nullptr")
  elseif(line MATCHES "^  numbered (.+)$" AND NOT page STREQUAL "")
    set(prefix "\"${CMAKE_MATCH_1}\"")
  elseif(line MATCHES "^  (0x[0-9a-fA-F]+) (.+)$" AND NOT page STREQUAL "")
    string(APPEND usages "    {${page}, ${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\"},\n")
  else()
    message(FATAL_ERROR "${IN}: cannot read the line '${line}'")
  endif()
endforeach()
end_page()
file(WRITE "${OUT}.tmp" "// Made by UsageTables.cmake from usage-tables.txt; edit that file instead.
#include \"UsageTables.h\"

namespace hidport::detail {

const UsagePageEntry kUsagePages[] = {
${pages}};
const std::size_t kUsagePageCount = sizeof kUsagePages / sizeof kUsagePages[0];

const UsageEntry kUsageNames[] = {
${usages}};
const std::size_t kUsageNameCount = sizeof kUsageNames / sizeof kUsageNames[0];

}  // namespace hidport::detail
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
