# cmake -DRULES=... -DCHECK=CheckLayering.cmake -DSOURCE_ROOT=src -DWORK=dir -DFILE=ui/X.cpp -DINCLUDE=tunnel/Y.h
#       -P PlantInclude.cmake
# Copies the sources to WORK, makes sure the layering check accepts the copy, plants
# #include "INCLUDE" in FILE (#include <…> when INCLUDE is given as <…>) and passes only when the
# check then rejects FILE for that include.
cmake_minimum_required(VERSION 3.16)
function(run_check result output)
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DRULES=${RULES}" "-DSOURCE_ROOT=${WORK}/src" -P "${CHECK}"
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(${result} "${code}" PARENT_SCOPE)
    set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(COPY "${SOURCE_ROOT}/" DESTINATION "${WORK}/src" FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp" PATTERN "*.h.in")
if(NOT EXISTS "${WORK}/src/${FILE}")
    message(FATAL_ERROR "src/${FILE} does not exist: the planted case needs another file")
endif()

run_check(code output)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "The check rejects the sources before anything was planted:\n${output}")
endif()

if(INCLUDE MATCHES "^<(.*)>$")
    set(directive "#include ${INCLUDE}")
    set(INCLUDE "${CMAKE_MATCH_1}")
else()
    set(directive "#include \"${INCLUDE}\"")
endif()
file(READ "${WORK}/src/${FILE}" text)
file(WRITE "${WORK}/src/${FILE}" "${text}\n${directive}\n")
run_check(code output)
file(REMOVE_RECURSE "${WORK}")
if(code EQUAL 0)
    message(FATAL_ERROR "The check accepted #include \"${INCLUDE}\" planted in src/${FILE}")
endif()
string(FIND "${output}" "src/${FILE}: includes \"${INCLUDE}\"" at)
if(at EQUAL -1)
    message(FATAL_ERROR "The check failed, but not for the planted include:\n${output}")
endif()
message(STATUS "Rejected as it should be:\n${output}")
