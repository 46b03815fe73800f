# The firmware store's tests fetch from the firmware tests' local HTTP
# server, sets published with a test key made by the tests.
include(${CMAKE_CURRENT_SOURCE_DIR}/firmware/support/publishing.cmake)
