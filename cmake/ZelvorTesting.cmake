#[[
zelvor_add_test_executable(<name> SOURCES ... [LIBRARIES ...] [LABEL <label>]
                           [ON_BOTH_SOUND_SERVERS] [RESOURCE_LOCK <name>])

One GoogleTest executable per library, linked with the shared test main (a QCoreApplication).
Without LABEL its tests are labelled "unit", except suites whose name ends in "Concurrency",
which are labelled "concurrency" so that they can also run under ThreadSanitizer. With LABEL
(for example "integration") every test of the executable gets that label.

ON_BOTH_SOUND_SERVERS (with LABEL) registers every test twice: as it is, against PulseAudio, and
with the prefix "PipeWire." against PipeWire's PulseAudio service (ZELVOR_TEST_SOUND_SERVER=pipewire;
see tests/support/peer_environment.h).

RESOURCE_LOCK (with LABEL) keeps the executable's tests from running beside other tests that
hold the same lock: "zelvor-desktop-session" for what a desktop session has once (the control
API's port, the application's single instance, the stream keys' keyring item).
]]
function(zelvor_add_test_executable name)
    cmake_parse_arguments(ARG "ON_BOTH_SOUND_SERVERS" "LABEL;RESOURCE_LOCK" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE
        zelvor_options zelvor::test_support ${ARG_LIBRARIES} GTest::gtest GTest::gmock)
    set(_env "QT_QPA_PLATFORM=offscreen")
    set(_lock)
    if(ARG_RESOURCE_LOCK)
        set(_lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    if(ARG_LABEL)
        gtest_discover_tests(${name}
            DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${_env}" TIMEOUT 300 ${_lock})
        if(ARG_ON_BOTH_SOUND_SERVERS)
            gtest_discover_tests(${name}
                TEST_PREFIX "PipeWire."
                DISCOVERY_TIMEOUT 60
                PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${_env}"
                    ENVIRONMENT_MODIFICATION "ZELVOR_TEST_SOUND_SERVER=set:pipewire" TIMEOUT 300)
        endif()
    elseif(ARG_ON_BOTH_SOUND_SERVERS)
        message(FATAL_ERROR "${name}: ON_BOTH_SOUND_SERVERS is for real-peer tests, with a LABEL")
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
