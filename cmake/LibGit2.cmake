# libgit2 from the source tree that scripts/install-deps.sh unpacks, built as one static,
# position-independent library and linked into the program and the tests. Only the library
# target is built (its tests and command-line program are not), its warnings are silenced, and
# the sanitizer options of our own code are not applied to it: it is third-party code, linked as
# the system's shared library was.
#
# Included before the project's global compile options are set, so the folder inherits none.
set(DRELK_LIBGIT2_DIR "" CACHE PATH "libgit2 1.9.x source tree")
if(NOT EXISTS "${DRELK_LIBGIT2_DIR}/include/git2.h")
  message(FATAL_ERROR "DRELK_LIBGIT2_DIR is not set to a libgit2 source tree; run scripts/install-deps.sh --cmake-args")
endif()

# Its options, given before its own CMakeLists declares them. The program registers its own SSH
# transport and socket stream, so libgit2 takes no SSH library; TLS is mbedTLS as in Debian's
# build, and Debian's source drops the bundled parser, zlib and regex library, so bookworm's are used.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(BUILD_CLI OFF CACHE BOOL "" FORCE)
set(BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(BUILD_FUZZERS OFF CACHE BOOL "" FORCE)
set(USE_SSH OFF CACHE STRING "" FORCE)
set(USE_HTTPS mbedTLS CACHE STRING "" FORCE)
set(USE_SHA1 CollisionDetection CACHE STRING "" FORCE)
set(USE_SHA256 HTTPS CACHE STRING "" FORCE)
set(USE_HTTP_PARSER http-parser CACHE STRING "" FORCE)
set(REGEX_BACKEND pcre2 CACHE STRING "" FORCE)
set(USE_BUNDLED_ZLIB OFF CACHE BOOL "" FORCE)
set(USE_NTLMCLIENT OFF CACHE BOOL "" FORCE)
set(USE_GSSAPI OFF CACHE BOOL "" FORCE)
set(ENABLE_WERROR OFF CACHE BOOL "" FORCE)
set(SONAME OFF CACHE BOOL "" FORCE)

# Its CMakeLists caches CMAKE_C_EXTENSIONS=OFF, which would turn our own C targets to strict C;
# a normal variable keeps the compiler's default for both.
if(NOT DEFINED CMAKE_C_EXTENSIONS)
  set(CMAKE_C_EXTENSIONS ON)
endif()
get_property(_drelk_compile_options DIRECTORY PROPERTY COMPILE_OPTIONS)
set_property(DIRECTORY APPEND PROPERTY COMPILE_OPTIONS -w)
# EXCLUDE_FROM_ALL: only what the program links is built, and its install rules stay out of ours.
add_subdirectory(${DRELK_LIBGIT2_DIR} ${CMAKE_BINARY_DIR}/third-party/libgit2 EXCLUDE_FROM_ALL)
set_property(DIRECTORY PROPERTY COMPILE_OPTIONS "${_drelk_compile_options}")

add_library(drelk_libgit2 INTERFACE)
target_include_directories(drelk_libgit2 SYSTEM INTERFACE ${DRELK_LIBGIT2_DIR}/include)
target_link_libraries(drelk_libgit2 INTERFACE libgit2package)
