# Helpers shared by every folder of the build.

# Warnings for the project's own code.
function(tirlo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TIRLO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Precompiled headers in the cross build: a header target holds one
# precompiled header, which the project's libraries (tirlo_std_pch) or test
# programs (tirlo_test_pch) reuse. One per build, not one per target: there
# a precompiled header is 70 to 110 MB and takes seconds to build, more than
# the sources of one target save with it, but far less than those of all.
# The native builds have none for the libraries: the cross build alone
# cannot hide a missing include.
set(tirlo_std_headers <algorithm> <array> <chrono> <filesystem> <functional> <map> <memory>
    <mutex> <optional> <span> <string> <string_view> <vector>)

function(tirlo_add_header_target target)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Only the precompiled header of ${target}.\n")
  add_library(${target} OBJECT ${source})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  tirlo_warnings(${target})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# The target compiles with the libraries' precompiled header, where there is one.
function(tirlo_std_headers target)
  if(TARGET tirlo_std_pch)
    target_precompile_headers(${target} REUSE_FROM tirlo_std_pch)
  endif()
endfunction()

# One library per layer, with the src/ folder as include root and the layers
# it may use as public dependencies. A portable layer takes every .cpp of
# src/<layer>/ (recursively); a layer whose sources differ per operating
# system lists them all with SOURCES, chosen per system by its CMakeLists.
# A layer without sources yet becomes an interface library.
function(tirlo_add_layer layer)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(target tirlo_${layer})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    tirlo_warnings(${target})
    tirlo_std_headers(${target})
    if(TIRLO_LIBFUZZER)
      # Coverage of the layers guides libFuzzer through them.
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(tirlo::${layer} ALIAS ${target})
endfunction()

# Links a file's bytes into a program as a named resource, found at run time
# through the platform's resource lookup (FindEmbeddedResource). On Windows
# it is an RCDATA resource of that name, compiled by the resource compiler;
# elsewhere a generated C++ file registers it.
function(tirlo_embed_resource target name file)
  if(WIN32)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_resource.rc)
    file(CONFIGURE OUTPUT ${out} CONTENT "${name} RCDATA \"${file}\"\n")
    # The resource compiler reads the file's bytes, so it reruns when they change.
    set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
    target_sources(${target} PRIVATE ${out})
    return()
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}_resource.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DINPUT=${file} -DOUTPUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResource.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedResource.cmake
    VERBATIM)
  # The object includes the file's bytes, so it is rebuilt when they change.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()
