# libgcrypt's GOST 28147 runs beside ours as the reference; the embedded set
# is loaded as the programs load it.
target_link_libraries(${bench_target} PRIVATE PkgConfig::GCRYPT)
# The libgcrypt wrapper and table the cipher tests use.
target_include_directories(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
tirlo_embed_resource(${bench_target} FWCOLLECTION ${PROJECT_SOURCE_DIR}/data/fwcollection.tirlousbfwset)
