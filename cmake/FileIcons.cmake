# The images of the "file-icons" resource folder (the logo "drelk.png" among them), drawn at
# build time by a small program of ours into ${CMAKE_BINARY_DIR}/resources/file-icons, so no
# image file is kept in the tree. Included by cmake/Resources.cmake; gives the target
# drelk_file_icons.
if(NOT DRELK_RESOURCES_OUTPUT_DIR)
  set(DRELK_RESOURCES_OUTPUT_DIR "${CMAKE_BINARY_DIR}/resources")
endif()
set(drelk_file_icons_dir "${DRELK_RESOURCES_OUTPUT_DIR}/file-icons")

add_executable(drelk_make_images
  ${CMAKE_SOURCE_DIR}/cmake/resources/MakeImages.cpp
  ${CMAKE_SOURCE_DIR}/src/ui/capture/Png.cpp)
target_include_directories(drelk_make_images PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(drelk_make_images PRIVATE ${DRELK_WARNINGS})
target_link_libraries(drelk_make_images PRIVATE drelk_platform)

set(drelk_file_icon_outputs
  "${drelk_file_icons_dir}/drelk.png"
  "${drelk_file_icons_dir}/file.png"
  "${drelk_file_icons_dir}/folder.png")
add_custom_command(OUTPUT ${drelk_file_icon_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${drelk_file_icons_dir}"
  COMMAND drelk_make_images "${drelk_file_icons_dir}"
  DEPENDS drelk_make_images
  COMMENT "Drawing the logo and the file icons"
  VERBATIM)
add_custom_target(drelk_file_icons DEPENDS ${drelk_file_icon_outputs})
