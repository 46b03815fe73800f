# libgcrypt's GOST 28147 is the independent reference for the cipher tests.
target_link_libraries(${test_target} PRIVATE PkgConfig::GCRYPT)
# The stand-in firmware set, embedded and looked up as in the programs.
target_link_libraries(${test_target} PRIVATE tirlo::platform)
tirlo_embed_resource(${test_target} FWCOLLECTION ${PROJECT_SOURCE_DIR}/data/fwcollection.tirlousbfwset)
# The factory key material beside the set, found from any working folder.
target_compile_definitions(${test_target} PRIVATE TIRLO_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
