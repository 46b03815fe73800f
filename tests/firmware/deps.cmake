# libgcrypt's GOST 28147 is the independent reference for the cipher tests
# (posix/: Debian has no libgcrypt for Windows).
if(WIN32)
  target_link_libraries(${test_target} PRIVATE ws2_32)  # the test HTTP server
else()
  target_link_libraries(${test_target} PRIVATE PkgConfig::GCRYPT)
endif()
# The stand-in firmware set, embedded and looked up as in the programs.
target_link_libraries(${test_target} PRIVATE tirlo::platform)
tirlo_embed_resource(${test_target} FWCOLLECTION ${PROJECT_SOURCE_DIR}/data/fwcollection.tirlousbfwset)
# The factory key material beside the set, found from any working folder.
target_compile_definitions(${test_target} PRIVATE TIRLO_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
