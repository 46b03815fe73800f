# The embedded firmware set and its factory key material, read from data/.
target_compile_definitions(${test_target} PRIVATE TIRLO_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
