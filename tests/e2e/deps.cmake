# The whole updater runs with the embedded set, and the simulated bootloaders
# carry the factory key material it is enciphered with.
tirlo_embed_resource(${test_target} FWCOLLECTION ${PROJECT_SOURCE_DIR}/data/fwcollection.tirlousbfwset)
target_compile_definitions(${test_target} PRIVATE
  TIRLO_FACTORY_KEY_FILE="${PROJECT_SOURCE_DIR}/data/factory_key.bin"
  TIRLO_FACTORY_TABLE_FILE="${PROJECT_SOURCE_DIR}/data/factory_table.bin")
# The firmware source's test publishes a set signed with a test key made by
# the tests and serves it from the firmware tests' local server.
include(${CMAKE_CURRENT_SOURCE_DIR}/firmware/support/publishing.cmake)
