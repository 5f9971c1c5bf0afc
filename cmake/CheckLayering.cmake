# cmake -DRULES=<layering-rules.cmake> -DSOURCE_ROOT=<src> -P CheckLayering.cmake
# Fails when a source under SOURCE_ROOT includes ("folder/file.h") a folder its library does not
# link, or when a folder there belongs to no library. The rules file names, for each folder, its
# library and the folders it may include; src/CMakeLists.txt writes it from the libraries' links.
cmake_minimum_required(VERSION 3.16)
if(NOT RULES OR NOT SOURCE_ROOT)
    message(FATAL_ERROR "usage: cmake -DRULES=<rules file> -DSOURCE_ROOT=<source folder> -P CheckLayering.cmake")
endif()
include("${RULES}")

set(_faults)
file(GLOB_RECURSE _sources RELATIVE "${SOURCE_ROOT}" "${SOURCE_ROOT}/*.h" "${SOURCE_ROOT}/*.cpp" "${SOURCE_ROOT}/*.h.in")
list(SORT _sources)
foreach(_source IN LISTS _sources)
    string(REGEX MATCH "^[^/]+" _folder "${_source}")
    if(_folder STREQUAL _source OR NOT _folder IN_LIST HARBOLINK_FOLDERS)
        list(APPEND _faults "src/${_source}: its folder belongs to no library")
        continue()
    endif()
    file(STRINGS "${SOURCE_ROOT}/${_source}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(_line IN LISTS _includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" _included "${_line}")
        if(NOT _included MATCHES "/")
            continue() # beside the file, generated (forms, moc), the build configuration or the system
        endif()
        string(REGEX MATCH "^[^/]+" _target_folder "${_included}")
        # Quoted paths are ours: one that leads elsewhere than to a library's folder is a fault too.
        # Among the angle-bracket ones only our folders are looked at.
        if(_line MATCHES "include[ \t]*<" AND NOT _target_folder IN_LIST HARBOLINK_FOLDERS)
            continue()
        endif()
        if(NOT _target_folder IN_LIST HARBOLINK_MAY_INCLUDE_${_folder})
            string(REPLACE ";" ", " _allowed "${HARBOLINK_MAY_INCLUDE_${_folder}}")
            set(_library "${HARBOLINK_LIBRARY_OF_${_folder}}")
            list(APPEND _faults "src/${_source}: includes \"${_included}\", but ${_library} links no library of \
${_target_folder}/ (it may include ${_allowed})")
        endif()
    endforeach()
endforeach()

if(_faults)
    list(LENGTH _faults _count)
    string(REPLACE ";" "\n  " _text "${_faults}")
    message(FATAL_ERROR "Layering: ${_count} include(s) against the libraries' links:\n  ${_text}\n")
endif()
