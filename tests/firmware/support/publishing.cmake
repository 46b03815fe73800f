# The firmware tests' local HTTP server and the publisher of sets signed
# with a test key made by the tests, for the test programs that fetch sets
# (included from their deps.cmake).
set(fw_support ${CMAKE_CURRENT_SOURCE_DIR}/firmware/support)
target_sources(${test_target} PRIVATE
  ${fw_support}/firmware_fixtures.cpp
  ${fw_support}/local_http_server.cpp
  ${fw_support}/test_publisher.cpp
  ${fw_support}/${this_system}/loopback_socket.cpp
  ${fw_support}/${this_system}/test_signing_key.cpp)
if(WIN32)
  target_link_libraries(${test_target} PRIVATE ws2_32)
endif()
