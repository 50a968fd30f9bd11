# Files the program reads from the "resources" folder beside its executable. The two icon
# fonts and their name tables are made at build time from the Debian icon font package with
# Debian's fonttools (/usr/bin/python3: the python3 first on PATH may not see Debian's
# modules); resources/icons/*.names say which glyph each name gets. Nothing binary is kept
# in the repository. Include this file from the top level and make the program depend on
# drelk_resources (which also brings the "file-icons" images of cmake/FileIcons.cmake).
set(DRELK_ICON_SOURCE_FONT
  "/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf"
  CACHE FILEPATH "Icon font the program's icon fonts are made from (fonts-materialdesignicons-webfont)")
set(DRELK_DEBIAN_PYTHON "/usr/bin/python3" CACHE FILEPATH "Interpreter that has Debian's fonttools")
set(DRELK_RESOURCES_OUTPUT_DIR "${CMAKE_BINARY_DIR}/resources")

set(drelk_resource_outputs)
function(drelk_icon_font stem family first last)
  set(names "${CMAKE_SOURCE_DIR}/resources/icons/${stem}.names")
  set(font "${DRELK_RESOURCES_OUTPUT_DIR}/${stem}.ttf")
  set(table "${DRELK_RESOURCES_OUTPUT_DIR}/${stem}.tsv")
  add_custom_command(OUTPUT "${font}" "${table}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${DRELK_RESOURCES_OUTPUT_DIR}"
    COMMAND "${DRELK_DEBIAN_PYTHON}" "${CMAKE_SOURCE_DIR}/cmake/MakeIconFont.py"
            "${DRELK_ICON_SOURCE_FONT}" "${names}" "${font}" "${table}" "${family}" ${first} ${last}
    DEPENDS "${CMAKE_SOURCE_DIR}/cmake/MakeIconFont.py" "${names}" "${DRELK_ICON_SOURCE_FONT}"
    COMMENT "Making ${stem}.ttf and ${stem}.tsv"
    VERBATIM)
  set(drelk_resource_outputs ${drelk_resource_outputs} "${font}" "${table}" PARENT_SCOPE)
endfunction()

drelk_icon_font(codicon "drelk codicon" EA00 ECFF)
drelk_icon_font(drelk-icons "drelk icons" ED00 EDFF)
add_custom_target(drelk_resources ALL DEPENDS ${drelk_resource_outputs})

# The logo and the file icons (cmake/FileIcons.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/FileIcons.cmake)
add_dependencies(drelk_resources drelk_file_icons)
