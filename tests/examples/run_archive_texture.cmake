# cmake -DEXAMPLE=... -DIMAGE=... -DEXPECT=regex -P run_archive_texture.cmake
# Packs IMAGE as textures/<name> into a ZIP (deflated) and shows it for 30
# frames; the member exists only inside the archive. The example must end
# with status 0 and say what it showed (EXPECT).
get_filename_component(name ${IMAGE} NAME)
file(REMOVE_RECURSE pack)
file(MAKE_DIRECTORY pack/textures)
file(COPY ${IMAGE} DESTINATION pack/textures)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ../textures.zip --format=zip textures/${name}
  WORKING_DIRECTORY pack RESULT_VARIABLE status)
file(REMOVE_RECURSE pack)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot write textures.zip")
endif()
execute_process(COMMAND ${EXAMPLE} textures.zip textures/${name} 30
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "archive_texture ended with status ${status}")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "archive_texture did not say \"${EXPECT}\"")
endif()
