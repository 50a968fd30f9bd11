# The build identity that the diagnostic trace lines carry: a digest of the sources, the
# source and build folders, the compiler and the configuration. Computed at configure time.
file(GLOB_RECURSE _identity_sources CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/src/*.cpp" "${CMAKE_SOURCE_DIR}/src/*.h" "${CMAKE_SOURCE_DIR}/CMakeLists.txt")
list(SORT _identity_sources)
set(_identity_text "")
foreach(f ${_identity_sources})
  file(SHA256 "${f}" _h)
  file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${f}")
  string(APPEND _identity_text "${_rel}:${_h}\n")
endforeach()
string(SHA256 DRELK_SOURCE_SHA256 "${_identity_text}")
set(DRELK_SOURCE_DIR "${CMAKE_SOURCE_DIR}")
set(DRELK_BUILD_DIR "${CMAKE_BINARY_DIR}")
set(DRELK_COMPILER "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set(DRELK_CONFIG "${CMAKE_BUILD_TYPE}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildIdentity.cpp.in ${CMAKE_BINARY_DIR}/generated/BuildIdentity.cpp @ONLY)
add_library(drelk_build_identity STATIC ${CMAKE_BINARY_DIR}/generated/BuildIdentity.cpp)
target_include_directories(drelk_build_identity PUBLIC ${CMAKE_SOURCE_DIR}/src)
