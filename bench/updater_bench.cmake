tirlo_embed_resource(${bench_target} FWCOLLECTION ${PROJECT_SOURCE_DIR}/data/fwcollection.tirlousbfwset)
target_compile_definitions(${bench_target} PRIVATE
  TIRLO_FACTORY_KEY_FILE="${PROJECT_SOURCE_DIR}/data/factory_key.bin"
  TIRLO_FACTORY_TABLE_FILE="${PROJECT_SOURCE_DIR}/data/factory_table.bin")
