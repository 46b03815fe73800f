# Sets the Wine prefix (WINEPREFIX) to show every program's windows on one
# virtual desktop of 1024 x 600 pixels. cmake -DWINE=<wine> -P this file.
set(file ${CMAKE_CURRENT_BINARY_DIR}/wine_virtual_desktop.reg)
file(WRITE ${file} "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n\"Desktop\"=\"Default\"\n\n"
                   "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n\"Default\"=\"1024x600\"\n")
execute_process(COMMAND ${WINE} regedit /S ${file} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wine regedit ${file} failed: ${status}")
endif()
