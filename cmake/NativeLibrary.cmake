# A native library that plug-ins load through the native-call bridge: a shared library written
# beside the program, exporting exactly what its version script names (nothing of the static
# code it links leaks out), built with the program and installed into the program folder.
function(drelk_native_library name version_script)
  target_compile_options(${name} PRIVATE ${DRELK_WARNINGS})
  target_link_options(${name} PRIVATE -Wl,--version-script=${version_script} -Wl,--exclude-libs,ALL
    -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS ${version_script})
  add_dependencies(drelk ${name})
  install(TARGETS ${name} LIBRARY DESTINATION ${DRELK_INSTALL_PROGRAM_DIR})
endfunction()
