# cmake -DGRAPH=<file> -P CheckIncludeGraph.cmake
# Fails when a part of the program includes a header of a library its target does not link, or
# links one of our libraries without including any of its headers. GRAPH sets:
#   INCLUDE_ROOTS            the project's top folders that hold headers ("app;base;...")
#   CHECKED_UNITS            the names of the checked targets
#   UNIT_<name>_SOURCES      glob patterns of the unit's sources and headers
#   UNIT_<name>_OWN          the include root(s) the unit itself provides
#   UNIT_<name>_LINKS        the include roots of the libraries the target links directly
cmake_minimum_required(VERSION 3.25)
include(${GRAPH})

set(failures "")
foreach(unit IN LISTS CHECKED_UNITS)
  file(GLOB files ${UNIT_${unit}_SOURCES})
  set(used "")
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[A-Za-z0-9_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([A-Za-z0-9_]+)/.*$" "\\1" root "${line}")
      if(NOT root IN_LIST INCLUDE_ROOTS OR root IN_LIST UNIT_${unit}_OWN)
        continue()
      endif()
      if(root IN_LIST UNIT_${unit}_LINKS)
        list(APPEND used ${root})
      else()
        string(STRIP "${line}" line)
        list(APPEND failures "${file}: ${line}: ${unit} does not link the library of ${root}/")
      endif()
    endforeach()
  endforeach()
  foreach(root IN LISTS UNIT_${unit}_LINKS)
    if(NOT root IN_LIST used)
      list(APPEND failures "${unit} links the library of ${root}/ but includes none of its headers")
    endif()
  endforeach()
endforeach()

if(failures)
  # One plain line per fault (FATAL_ERROR would fold long lines).
  foreach(failure IN LISTS failures)
    message(NOTICE "include graph: ${failure}")
  endforeach()
  list(LENGTH failures count)
  message(FATAL_ERROR "include graph: ${count} fault(s)")
endif()
list(LENGTH CHECKED_UNITS count)
message(STATUS "include graph: ${count} targets include exactly what they link")
