#[[
zelvor_add_test_executable(<name> SOURCES ... [LIBRARIES ...] [LABEL <label>])

One GoogleTest executable per library, linked with the shared test main (a QCoreApplication).
Without LABEL its tests are labelled "unit", except suites whose name ends in "Concurrency",
which are labelled "concurrency" so that they can also run under ThreadSanitizer. With LABEL
(for example "integration") every test of the executable gets that label.
]]
function(zelvor_add_test_executable name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE
        zelvor_options zelvor::test_support ${ARG_LIBRARIES} GTest::gtest GTest::gmock)
    set(_env "QT_QPA_PLATFORM=offscreen")
    if(ARG_LABEL)
        gtest_discover_tests(${name}
            DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${_env}" TIMEOUT 300)
    else()
        gtest_discover_tests(${name}
            TEST_FILTER "-*Concurrency.*"
            DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS unit ENVIRONMENT "${_env}" TIMEOUT 120)
        gtest_discover_tests(${name}
            TEST_FILTER "*Concurrency.*"
            DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS concurrency ENVIRONMENT "${_env}" TIMEOUT 300)
    endif()
endfunction()
