#pragma once
// Our OpenGL 3 renderer for ImGui draw data, in place of ImGui's stock OpenGL 3 backend:
// the stock behaviour (device objects, dynamic texture updates, render-state setup and
// restore, the render-state reset callback), plus subpixel text. Glyphs rendered with LCD
// coverage are drawn by a second program that applies gamma and contrast correction per
// colour channel and mixes each channel into the framebuffer with its own coverage through
// dual-source blending. Main thread, with the window's context current.
//
// Do not include ImGui's imgui_impl_opengl3.h next to this header: the entry points keep
// the stock names (in our namespace).
#include "imgui.h"
#include "ui/render/SubpixelGamma.h"

namespace drelk {

bool ImGui_ImplOpenGL3_Init(const char* glslVersion);
void ImGui_ImplOpenGL3_Shutdown();
void ImGui_ImplOpenGL3_NewFrame();
void ImGui_ImplOpenGL3_RenderDrawData(ImDrawData* drawData);
bool ImGui_ImplOpenGL3_CreateDeviceObjects();
// Deletes the stock objects and textures, then turns subpixel text off.
void ImGui_ImplOpenGL3_DestroyDeviceObjects();
void ImGui_ImplOpenGL3_UpdateTexture(ImTextureData* tex);

// A whole frame into the current framebuffer of the given size: cleared to the workbench
// background, then ImGui's current draw data.
void RenderFrameDrawData(int fbWidth, int fbHeight);

// With true, builds the subpixel program when it does not exist yet and says whether it
// exists afterwards (false when the driver cannot do dual-source blending). With false,
// deletes it and returns false. False at once before Init.
bool ImGui_ImplOpenGL3_SetSubpixelText(bool enable);
// Takes effect at the next render-state setup.
void ImGui_ImplOpenGL3_SetSubpixelGamma(const SubpixelGamma& gamma);
bool ImGui_ImplOpenGL3_SubpixelTextActive();

}  // namespace drelk
