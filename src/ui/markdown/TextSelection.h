#pragma once
// What outlives one drawing step of a markdown view: the selection of each ImGui context
// (erased when the context shuts down), the record of every piece a selectable render drew
// (its plain text and screen boxes, with draw-list layers for the highlight behind the
// text), and link activation through the plug-in's callback or the desktop's opener.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"

struct ImGuiWindow;

namespace drelk::markdown {

struct TextSelection {
  ImGuiID owner = 0;
  uint64_t anchor = 0;
  uint64_t caret = 0;
  int32_t frame = -1;
  std::string source;
  std::string plain;
  std::string link;
  bool moved = false;
};

// The selection of the current ImGui context, created empty on first use.
TextSelection& GetTextSelection();
void ResetTextSelection(TextSelection& selection);

struct SelectableLine {
  uint64_t offset = 0;
  uint64_t length = 0;
  ImVec4 box;
  ImVec4 clip;
  ImFont* font = nullptr;
  float size = 0.0f;
  ImGuiWindow* window = nullptr;
  ImDrawList* drawList = nullptr;
  std::string link;
  bool redraw = false;
  ImU32 colour = 0;
};

// Two channels of one draw list: 0 the highlight, 1 the text.
struct SelectableLayer {
  ImDrawList* drawList = nullptr;
  ImDrawListSplitter splitter;
};

struct SelectableText {
  std::string plain;
  std::vector<SelectableLine> lines;
  bool redraw = false;
  std::vector<std::unique_ptr<SelectableLayer>> layers;

  // Makes sure the current window's draw list has a layer and draws into its foreground.
  void BeginBlock();
  void RecordLine(const char* text, std::size_t length, ImVec2 position, ImFont* font, float size, float height,
                  const std::string& link, ImU32 colour);
  // Merges every layer back into its draw list; call before the record goes away.
  void MergeLayers();
};

// Bytes of the UTF-8 character at `offset` as ImGui's decoder takes it, at least 1.
std::size_t Utf8CharLength(const char* text, std::size_t length, std::size_t offset);

// https:// with at least one more byte, http:// or mailto: with at least one more, any case.
bool IsOpenableUrl(const std::string& target);

// The plug-in's callback first; when it is empty or does not handle the target, the desktop's
// opener, for an openable target without quotes, blanks or line breaks.
void OpenMarkdownLink(const std::function<bool(const std::string&)>& onLink, const std::string& target);

}  // namespace drelk::markdown
