# libgcrypt's GOST 28147 is the independent reference for the cipher tests.
target_link_libraries(${test_target} PRIVATE PkgConfig::GCRYPT)
# The stand-in firmware set, embedded as in the programs.
#tirlo_embed_resource(${test_target} FWCOLLECTION ${PROJECT_SOURCE_DIR}/data/fwcollection.tirlousbfwset)
