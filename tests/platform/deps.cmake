# On Windows the platform's tests read a resource of their own program.
if(WIN32)
  tirlo_embed_resource(${test_target} TIRLOTESTDATA ${CMAKE_CURRENT_LIST_DIR}/win32/test_resource.txt)
endif()
