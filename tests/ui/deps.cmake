# The firmware source's whole-system test publishes a set signed with a test
# key made by the tests and serves it from the firmware tests' local server.
include(${CMAKE_CURRENT_SOURCE_DIR}/firmware/support/publishing.cmake)
