# Fails when a source of one area includes an engine header from an area it
# does not declare as a dependency. Run by the build (cmake -P) for each area:
#   -DAREA=<name> -DROOT=<trevalin folder> -DSOURCES=<files, '|'-separated>
#   -DALLOWED=<include prefixes, '|'-separated> -DSTAMP=<file written on success>
# A prefix ending in '/' allows a folder; any other allows that one header.
string(REPLACE "|" ";" sources "${SOURCES}")
string(REPLACE "|" ";" allowed "${ALLOWED}")
set(violations "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]trevalin/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]trevalin/([^>\"]+)[>\"].*$" "\\1" header
           "${line}")
    set(ok FALSE)
    foreach(prefix IN LISTS allowed)
      string(LENGTH "${prefix}" length)
      string(SUBSTRING "${header}" 0 ${length} head)
      if(prefix MATCHES "/$")
        if(head STREQUAL prefix)
          set(ok TRUE)
        endif()
      elseif(header STREQUAL prefix)
        set(ok TRUE)
      endif()
    endforeach()
    if(NOT ok)
      file(RELATIVE_PATH shown "${ROOT}" "${source}")
      string(APPEND violations "\n  ${shown} includes trevalin/${header}")
    endif()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "The ${AREA} area includes headers of areas it does not depend on:"
                      "${violations}\nDeclare the dependency in engine/core/CMakeLists.txt "
                      "(if it keeps the layers) or move the code.")
endif()
file(WRITE "${STAMP}" "")
