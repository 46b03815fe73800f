# The stand-in firmware set and the factory key material it is enciphered
# with, read from data/, for flashing the simulated bootloaders for real.
target_compile_definitions(${test_target} PRIVATE TIRLO_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
