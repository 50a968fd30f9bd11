# Third-party sources unpacked by scripts/install-deps.sh, compiled here as libraries of
# their own. None of their files is modified: ImGui picks up our configuration header
# through IMGUI_USER_CONFIG.
find_package(Freetype REQUIRED)
find_package(glfw3 REQUIRED)
find_package(OpenGL REQUIRED)

add_library(drelk_imgui STATIC
  ${DRELK_IMGUI_DIR}/imgui.cpp
  ${DRELK_IMGUI_DIR}/imgui_draw.cpp
  ${DRELK_IMGUI_DIR}/imgui_tables.cpp
  ${DRELK_IMGUI_DIR}/imgui_widgets.cpp
  ${DRELK_IMGUI_DIR}/imgui_demo.cpp
  ${DRELK_IMGUI_DIR}/backends/imgui_impl_glfw.cpp
  ${DRELK_IMGUI_DIR}/misc/freetype/imgui_freetype.cpp
  ${CMAKE_SOURCE_DIR}/src/ui/ImGuiAssert.cpp)
target_include_directories(drelk_imgui SYSTEM PUBLIC
  ${DRELK_IMGUI_DIR} ${DRELK_IMGUI_DIR}/backends ${DRELK_IMGUI_DIR}/misc/freetype)
target_include_directories(drelk_imgui PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(drelk_imgui PUBLIC
  IMGUI_USER_CONFIG="ui/ImGuiConfig.h" IMGUI_ENABLE_FREETYPE IMGUI_DEFINE_MATH_OPERATORS)
target_link_libraries(drelk_imgui PUBLIC Freetype::Freetype glfw OpenGL::GL ${CMAKE_DL_LIBS})

add_library(drelk_vterm STATIC
  ${DRELK_VTERM_DIR}/src/encoding.c ${DRELK_VTERM_DIR}/src/keyboard.c
  ${DRELK_VTERM_DIR}/src/mouse.c ${DRELK_VTERM_DIR}/src/parser.c ${DRELK_VTERM_DIR}/src/pen.c
  ${DRELK_VTERM_DIR}/src/screen.c ${DRELK_VTERM_DIR}/src/state.c
  ${DRELK_VTERM_DIR}/src/unicode.c ${DRELK_VTERM_DIR}/src/vterm.c)
target_include_directories(drelk_vterm SYSTEM PUBLIC ${DRELK_VTERM_DIR}/include)
target_include_directories(drelk_vterm PRIVATE ${DRELK_VTERM_DIR}/src)
set_target_properties(drelk_vterm PROPERTIES C_STANDARD 99)
target_compile_options(drelk_vterm PRIVATE -w)

add_library(drelk_sol2 INTERFACE)
target_include_directories(drelk_sol2 SYSTEM INTERFACE ${DRELK_SOL2_DIR})
add_library(drelk_httplib INTERFACE)
target_include_directories(drelk_httplib SYSTEM INTERFACE ${DRELK_HTTPLIB_DIR})
