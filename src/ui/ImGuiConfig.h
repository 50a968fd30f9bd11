#pragma once
// Our configuration of Dear ImGui (named by IMGUI_USER_CONFIG). A failed ImGui assertion is
// reported to a handler the program installs instead of aborting: recoverable ImGui errors
// must not end a session with unsaved work.

namespace drelk {
using ImGuiAssertHandler = void (*)(const char* expression, const char* file, int line);
void ImGuiAssertFailed(const char* expression, const char* file, int line);
// Replaces the handler; null restores the default, which prints to standard error.
void SetImGuiAssertHandler(ImGuiAssertHandler handler);
}  // namespace drelk

#define IM_ASSERT(_EXPR) \
  ((_EXPR) ? (void)0 : ::drelk::ImGuiAssertFailed(#_EXPR, __FILE__, __LINE__))

// Full Unicode in glyph lookups: CJK extension planes, emoji and the plane-15 emoji remap.
#define IMGUI_USE_WCHAR32
