# cmake -DREADELF=<readelf> -DOBJECTS=<a.o|b.o|...> -DVERSION_SCRIPT=<out> -DDYNAMIC_LIST=<out> -P TarnExportList.cmake
#
# The library's API is what its sources mark TARN_EXPORT: compiled with hidden
# visibility, those are the only strong global symbols of default visibility
# in its objects. Template code the standard library instantiates in them is
# weak and also of default visibility; the version script written here keeps
# it (and everything else) local, and the dynamic list makes a program that
# carries the library export the same names.
set(_names)
string(REPLACE "|" ";" _objects "${OBJECTS}")
foreach(_obj IN LISTS _objects)
  execute_process(COMMAND ${READELF} -sW ${_obj}
                  OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${_obj}")
  endif()
  string(REPLACE "\n" ";" _lines "${_out}")
  foreach(_line IN LISTS _lines)
    # Num: Value Size Type Bind Vis Ndx Name
    if(_line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +(FUNC|OBJECT) +GLOBAL +DEFAULT +([0-9]+|COM) +([^ ]+)$")
      list(APPEND _names ${CMAKE_MATCH_3})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _names)
list(SORT _names)
if(NOT _names)
  message(FATAL_ERROR "no exported symbols found in ${OBJECTS}")
endif()

set(_vs "/* Generated from the objects' TARN_EXPORT symbols. */\n{\n  global:\n")
set(_dl "/* Generated from the objects' TARN_EXPORT symbols. */\n{\n")
foreach(_n IN LISTS _names)
  string(APPEND _vs "    ${_n};\n")
  string(APPEND _dl "  ${_n};\n")
endforeach()
string(APPEND _vs "  local:\n    *;\n};\n")
string(APPEND _dl "};\n")
# Rewritten only when the list changes, so an unchanged API relinks nothing.
foreach(_pair "VERSION_SCRIPT;_vs" "DYNAMIC_LIST;_dl")
  list(GET _pair 0 _file_var)
  list(GET _pair 1 _text_var)
  set(_old "")
  if(EXISTS "${${_file_var}}")
    file(READ "${${_file_var}}" _old)
  endif()
  if(NOT _old STREQUAL "${${_text_var}}")
    file(WRITE "${${_file_var}}" "${${_text_var}}")
  endif()
endforeach()
