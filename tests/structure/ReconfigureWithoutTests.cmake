# cmake -DSOURCE=<project> -DWORK=<dir> -DGENERATOR=<generator> -DUSER_CA=<pem> -P ReconfigureWithoutTests.cmake
# Configures one build directory with the tests, then without them: the client of the second
# configuration must not embed the test CA any more. A CA the user names stays through both.
cmake_minimum_required(VERSION 3.16)
set(config "${WORK}/src/records/generated/BuildConfig.h")

function(configure)
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G "${GENERATOR}" ${ARGN}
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT code EQUAL 0)
        message(FATAL_ERROR "Configuring with ${ARGN} failed:\n${out}${err}")
    endif()
endfunction()

function(expect_certificate expected what)
    file(READ "${config}" text)
    string(FIND "${text}" "-----BEGIN CERTIFICATE-----" at)
    if(expected AND at EQUAL -1)
        message(FATAL_ERROR "${what}: the client embeds no CA")
    elseif(NOT expected AND NOT at EQUAL -1)
        message(FATAL_ERROR "${what}: the client still embeds a CA:\n${text}")
    endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
configure(-DHARBOLINK_BUILD_TESTS=ON)
expect_certificate(TRUE "test build")
configure(-DHARBOLINK_BUILD_TESTS=OFF)
expect_certificate(FALSE "the same directory configured without tests")

configure(-DHARBOLINK_BUILD_TESTS=ON "-DHARBOLINK_EXTRA_CA_CERT=${USER_CA}")
configure(-DHARBOLINK_BUILD_TESTS=OFF)
expect_certificate(TRUE "a CA the user named, configured without tests")
file(REMOVE_RECURSE "${WORK}")
