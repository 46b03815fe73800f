# The libraries of a Windows cross build. Debian ships zlib for mingw-w64;
# the header-only libraries are the host's own headers, made visible to the
# cross compiler through a folder holding only them (the host's /usr/include
# as a whole would bring glibc's headers along); fmt's compiled part is
# built from its headers.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
# Resources (RCDATA, the programs' icons and version information).
enable_language(RC)

set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(entry fmt CLI nlohmann SimpleIni.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${host_headers}/${entry} SYMBOLIC)
endforeach()

function(tirlo_header_only_library target)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  # SYSTEM: their warnings are not the project's.
  set_target_properties(${target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${host_headers}
                                             INTERFACE_INCLUDE_DIRECTORIES ${host_headers})
endfunction()
# fmt's compiled part once, in a library (windows/fmt_library.cpp).
add_library(tirlo_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/fmt_library.cpp)
target_include_directories(tirlo_fmt SYSTEM PUBLIC ${host_headers})
add_library(fmt::fmt ALIAS tirlo_fmt)
tirlo_header_only_library(CLI11::CLI11)
tirlo_header_only_library(nlohmann_json::nlohmann_json)

# GoogleTest from its Debian source package, built with the project.
macro(tirlo_add_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endmacro()
