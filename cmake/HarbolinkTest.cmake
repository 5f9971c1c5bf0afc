# harbolink_add_test(NAME tst_x SOURCES a.cpp... LIBS t... [RESOURCES] [LABELS l...] [RESOURCE_LOCK r...]
#                    [TIMEOUT s])
# One executable per test class, run offscreen. LIBS names what the test is about: a unit test the
# one library it tests, a test of the whole client harbolink_core. RESOURCES links the resource
# bundle in, for tests that show windows. The session bus they are given leads nowhere: no test
# reaches the user's keyring, and none starts a bus on demand (the keyring's tests bring their own).
function(harbolink_add_test)
    cmake_parse_arguments(T "RESOURCES" "NAME;TIMEOUT" "SOURCES;LABELS;RESOURCE_LOCK;LIBS" ${ARGN})
    if(NOT T_LIBS)
        message(FATAL_ERROR "harbolink_add_test(${T_NAME}): LIBS names the library under test")
    endif()
    set(_bundle)
    if(T_RESOURCES)
        set(_bundle $<TARGET_OBJECTS:harbolink_resources>)
    endif()
    add_executable(${T_NAME} ${T_SOURCES} ${_bundle})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} harbolink_testsupport Qt5::Test)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        LABELS "${T_LABELS}"
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-session-bus;HARBOLINK_TEST_PKI_DIR=${HARBOLINK_TEST_PKI_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:ignore_noninstrumented_modules=1")
    if(T_RESOURCE_LOCK)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
endfunction()
