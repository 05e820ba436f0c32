# Tests of the web service over real loopback sockets: against the real binary (no reader
# reachable, or the virtual reader harness) and in-process against the fake PC/SC.

# The service's own code in the test process with the fake PC/SC: no real stack needed.
tapquill_gtest(web_in_process_tests unit service/in_process_test.cpp
               service/in_process_service.cpp)
target_link_libraries(web_in_process_tests PRIVATE tapquill_web_core tapquill_fake_pcsc
                                                   tapquill_test_service)

if(WIN32)
  return()
endif()

# The built binary with the real libpcsclite; run as root (a private mount namespace hides
# any system pcscd).
tapquill_gtest(web_service_tests e2e service/startup_test.cpp service/routing_test.cpp
               service/json_suite_test.cpp service/limits_test.cpp)
target_link_libraries(web_service_tests PRIVATE tapquill_test_service)
# The service's own limits, from its headers.
target_include_directories(web_service_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/bin/tapquill-web)
target_compile_definitions(web_service_tests PRIVATE
  JSON_TEST_SUITE_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata/JSONTestSuite/test_parsing")
add_dependencies(web_service_tests tapquill-web)

# The binary against a real pcscd and the emulated tag: one ctest entry run through the
# virtual reader harness, which provides the reader and the tag's control socket.
add_executable(web_virtual_reader_tests service/virtual_reader_test.cpp)
target_link_libraries(web_virtual_reader_tests PRIVATE tapquill_test_service
                                                       virtual_tag_client GTest::gtest_main
                                                       GTest::gmock)
add_dependencies(web_virtual_reader_tests tapquill-web virtual-tag)
add_test(NAME e2e_web_virtual_reader
         COMMAND ${PROJECT_SOURCE_DIR}/scripts/virtual-reader
                 --virtual-tag $<TARGET_FILE:virtual-tag> --profile ntag213
                 -- $<TARGET_FILE:web_virtual_reader_tests>)
set_tests_properties(e2e_web_virtual_reader PROPERTIES LABELS e2e TIMEOUT 600)
