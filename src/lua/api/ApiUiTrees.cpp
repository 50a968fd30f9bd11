// The `ui` members for tree and selectable rows: ImGui's item gives the hit area, hover and
// selection; the icon, label segments and detail are painted over it, centred in the row and
// cut with an ellipsis at the row's right edge.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "imgui_internal.h"
#include "lua/api/UiFamily.h"
#include "ui/fonts/IconFont.h"
#include "ui/images/TextureCache.h"
#include "ui/themes/ThemeService.h"
#include "ui/workbench/PluginUiGuard.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

// Rows share one path: PushRowEdge fixes the right edge and pushes a clip rectangle, an ImGui item
// with a hidden label takes the input, and DrawIcon and DrawLabel then paint inside the rectangle
// that item reports. The painting goes to the window's draw list and so does not move the layout
// cursor. TreeRow serves both tree members, while SelectableIcon adds an indent, an inset and a
// right-aligned detail. A tree node reported as open stays on ImGui's tree stack until the plug-in
// calls tree_pop.
constexpr float kMaxRowSide = 4096.0f;
constexpr double kMaxIndent = 1000000.0;
// Names with this prefix come from the icon font; others are looked up in the texture cache.
constexpr std::string_view kCodiconPrefix = "codicon:";

// Clamps in double before narrowing, so 5000 with a limit of 4096 gives 4096. The fallback is
// returned unclamped, and lo must not exceed hi.
float Clamped(const UiArgs& args, int index, float fallback, float lo, float hi) {
  const std::optional<double> value = args.OptNumber(index);
  return value ? static_cast<float>(std::clamp(*value, double(lo), double(hi))) : fallback;
}

// The row's right edge from the cursor; pushes the row's clip rectangle.
float PushRowEdge(const UiArgs& args, int widthIndex) {
  // The caller owes one PopClipRect. With 300 available, a width of 120 is kept, 500 becomes 300
  // and -5 becomes 0, which leaves an empty clip.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float avail = std::max(0.0f, ImGui::GetContentRegionAvail().x);
  float width = avail;
  if (const std::optional<double> given = args.OptNumber(widthIndex))
    width = *given < 0.0 ? 0.0f : std::min(static_cast<float>(*given), avail);
  const float x = window->DC.CursorPos.x;
  const float right = x + width;
  // Intersected with the current clip, so a row can narrow an outer limit but not widen it. The
  // vertical bounds stay those of the window.
  ImGui::PushClipRect(ImVec2(x, window->ClipRect.Min.y), ImVec2(right, window->ClipRect.Max.y), true);
  return right;
}

// Draws in the current text style colour, which is why callers push a colour first. A start at or
// past the right edge draws nothing.
void ClippedText(float x, float y, float right, float bottom, std::string_view text) {
  if (!(x < right)) return;
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), ImVec2(x, y), ImVec2(right, bottom), right,
                            text.data(), text.data() + text.size(), nullptr);
}

// The plain label, or the segments when the argument is a table with entries.
void DrawLabel(lua_State* L, int segmentsIndex, std::string_view label, float x, float y, float right, float bottom) {
  // lua_next leaves a key and a value when it finds an entry and nothing when it does not, so the
  // two pops depend on its answer. An empty table falls back to the plain label.
  const bool hasSegments = lua_type(L, segmentsIndex) == LUA_TTABLE && [&] {
    lua_pushnil(L);
    const bool any = lua_next(L, segmentsIndex) != 0;
    if (any) lua_pop(L, 2);
    return any;
  }();
  if (!hasSegments) {
    ClippedText(x, y, right, bottom, label);
    return;
  }
  const float fontSize = ImGui::GetFontSize();
  for (int i = 1; i <= static_cast<int>(lua_objlen(L, segmentsIndex)); ++i) {
    if (right <= x) break;
    // Raw access: the segments' metamethods are not consulted. An entry that is not a table is
    // skipped and takes no width.
    lua_rawgeti(L, segmentsIndex, i);
    if (lua_type(L, -1) != LUA_TTABLE) {
      lua_pop(L, 1);
      continue;
    }
    lua_getfield(L, -1, "text");
    size_t length = 0;
    const char* raw = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : "";
    // Copied before the pop, after which Lua no longer guarantees the pointer.
    const std::string text(raw, length);
    lua_pop(L, 1);
    ImVec4 color, background;
    lua_getfield(L, -1, "color");
    const bool colored = lua_type(L, -1) == LUA_TSTRING && ParseHexColor(lua_tostring(L, -1), color);
    lua_pop(L, 1);
    lua_getfield(L, -1, "bg_color");
    const bool boxed =
        !text.empty() && lua_type(L, -1) == LUA_TSTRING && ParseHexColor(lua_tostring(L, -1), background);
    // Drops both the background value and the segment table, so each pass ends with the stack as
    // it began.
    lua_pop(L, 2);
    // Only a boxed segment is padded: an inner spacing of 4 gives 2 on each side, so text 30 wide
    // takes 34.
    const float pad = boxed ? std::max(0.0f, ImGui::GetStyle().ItemInnerSpacing.x * 0.5f) : 0.0f;
    const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false).x + 2.0f * pad;
    if (boxed)
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x, y), ImVec2(std::min(x + w, right), std::min(y + fontSize, bottom)),
                                                ImGui::GetColorU32(background));
    if (colored) ImGui::PushStyleColor(ImGuiCol_Text, color);
    // The text ends one pad before the edge, so the ellipsis does not touch it. When the pads
    // leave no room, the limit equals the start and ClippedText draws nothing.
    ClippedText(x + pad, y, std::max(x + pad, right - pad), bottom, text);
    if (colored) ImGui::PopStyleColor();
    // This segment was cut, so nothing may follow its ellipsis. With x at 100, the edge at 140 and
    // a width of 50, only 40 were free and the loop ends.
    if (w > right - x) break;
    x += w;
  }
}

bool IsChevron(std::string_view name) {
  return name == "chevron-left" || name == "chevron-right" || name == "chevron-up" || name == "chevron-down";
}

// The icon centred in a box of width `box` at left edge x, top y, row height rh, size s.
void DrawIcon(const IconFont* icons, const TextureCache* textures, std::string_view name, float x, float y, float rh,
              float box, float s) {
  // A box of 20 at x 100 with an icon of 16 puts the icon's left edge at 102.
  const float left = x + (box - s) * 0.5f;
  const ImVec2 c(left + s * 0.5f, y + rh * 0.5f);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
  // Without an icon font even a prefixed name goes on to the texture lookup, prefix included.
  const bool codicon = icons != nullptr && name.substr(0, kCodiconPrefix.size()) == kCodiconPrefix;
  if (codicon) {
    const std::string key(name.substr(kCodiconPrefix.size()));
    // Chevrons are drawn as lines before the font is asked, so they need no glyph.
    if (IsChevron(key)) {
      // The half-length of the chevron's long side. At size 16 it is 3.52, so "chevron-right"
      // starts at (-1.76, +3.52) from the centre, has its tip at (+1.76, 0) and ends at (-1.76,
      // -3.52).
      const float o = 0.22f * s;
      ImVec2 p[3];
      if (key == "chevron-right")
        p[0] = {c.x - o / 2, c.y + o}, p[1] = {c.x + o / 2, c.y}, p[2] = {c.x - o / 2, c.y - o};
      else if (key == "chevron-left")
        p[0] = {c.x + o / 2, c.y - o}, p[1] = {c.x - o / 2, c.y}, p[2] = {c.x + o / 2, c.y + o};
      else if (key == "chevron-up")
        p[0] = {c.x + o, c.y + o / 2}, p[1] = {c.x, c.y - o / 2}, p[2] = {c.x - o, c.y + o / 2};
      else
        p[0] = {c.x - o, c.y - o / 2}, p[1] = {c.x, c.y + o / 2}, p[2] = {c.x + o, c.y - o / 2};
      list->AddPolyline(p, 3, color, ImDrawFlags_None, std::max(s / 12.0f, 1.0f));
      return;
    }
    // An unknown glyph draws nothing, but the callers still advance past the icon's box, so the
    // labels stay aligned.
    if (!icons->HasIcon(key)) return;
    DrawIconGlyph(list, icons->IconText(key), c, s, color, nullptr);
    return;
  }
  if (textures == nullptr || name.empty()) return;
  // The service arrives as a pointer to const while Get needs a mutable cache, hence the cast.
  const CachedTexture* texture = const_cast<TextureCache*>(textures)->Get(std::string(name));
  if (texture == nullptr || texture->width <= 0) return;
  // Rounds the top to a whole pixel: y 10, row height 20 and size 16 give 12.5, cut to 12.
  const float top = std::trunc((rh - s) * 0.5f + y + 0.5f);
  list->AddImage(texture->texture, ImVec2(left, top), ImVec2(left + s, top + s), ImVec2(0, 0), ImVec2(1, 1),
                 IM_COL32_WHITE);
}

// tree_label_spacing()
int TreeLabelSpacing(lua_State* L) {
  // Measured with the current frame padding; TreeRow measures the same spacing with its horizontal
  // padding set to 0, so the two can differ.
  PushFloat(L, ImGui::GetTreeNodeToLabelSpacing());
  return 1;
}

// The two tree rows. withIcon shifts every argument after the label by one.
int TreeRow(lua_State* L, const UiArgs& args, bool withIcon) {
  // Expects the stack as the plug-in passed it, since open and segments are read by index. Leaves
  // one boolean: whether the node is open.
  const std::string label(args.String(1));
  const std::string icon = withIcon ? std::string(args.String(2)) : std::string();
  const int o = withIcon ? 1 : 0;
  const float fontSize = ImGui::GetFontSize();
  const float right = PushRowEdge(args, 2 + o);
  const float h = Clamped(args, 4 + o, fontSize, fontSize, kMaxRowSide);
  // Half the extra height on each side: a height of 24 with font 16 gives 4. The height is clamped
  // to at least the font size, so the padding cannot be negative.
  const float padY = (h - fontSize) * 0.5f;
  // Not a plain shift by one: gap, icon size and icon box sit at 6 to 8 in the icon form, which
  // moves segments from 5 to 9 and selected from 6 to 10.
  const bool selected = args.OptBool(withIcon ? 10 : 6, false);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, padY));
  // A boolean is applied on each call and so overrides the user's own toggling. With anything else
  // ImGui keeps the open state itself.
  if (lua_type(L, 3 + o) == LUA_TBOOLEAN) ImGui::SetNextItemOpen(lua_toboolean(L, 3 + o) != 0, ImGuiCond_Always);
  // The "##" hides the label from ImGui's own drawing but keeps it in the ID, so equal labels
  // under one parent share their open state.
  const bool open = ImGui::TreeNodeEx(("##tree_" + label).c_str(), ImGuiTreeNodeFlags_FramePadding |
                                                                       ImGuiTreeNodeFlags_SpanAvailWidth |
                                                                       (selected ? ImGuiTreeNodeFlags_Selected : 0));
  // Must be read right after the item, before another item replaces the last one.
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // Needs the frame padding pushed above, because the spacing includes it.
  float x = min.x + ImGui::GetTreeNodeToLabelSpacing();
  if (withIcon) {
    const float gap = Clamped(args, 6, 4.0f, 0.0f, kMaxRowSide);
    const float box = Clamped(args, 8, fontSize, 1.0f, kMaxRowSide);
    // The icon is held to its box, so it cannot spill into the gap or the label.
    const float size = std::min(Clamped(args, 7, fontSize, 1.0f, kMaxRowSide), box);
    DrawIcon(UpvalueService<const IconFont>(L, 1), UpvalueService<const TextureCache>(L, 2), icon, x, min.y,
             max.y - min.y, box, size);
    x += box + gap;
  }
  DrawLabel(L, withIcon ? 9 : 5, label, x, min.y + padY, right, max.y);
  ImGui::PopStyleVar();
  ImGui::PopClipRect();
  lua_pushboolean(L, open);
  return 1;
}

// tree_node(label, width?, open?, height?, segments?, selected?)
int TreeNode(lua_State* L) {
  const UiArgs args(L, "tree_node",
                    "label: string, width?: number, open?: boolean, height?: number, segments?: table, "
                    "selected?: boolean");
  return TreeRow(L, args, false);
}

// tree_node_icon(label, icon, width?, open?, height?, gap?, icon_size?, icon_box?, segments?,
// selected?); upvalues: the icon font and the texture cache
int TreeNodeIcon(lua_State* L) {
  const UiArgs args(L, "tree_node_icon",
                    "label: string, icon: string, width?: number, open?: boolean, height?: number, gap?: number, "
                    "icon_size?: number, icon_box?: number, segments?: table, selected?: boolean");
  return TreeRow(L, args, true);
}

// selectable_icon(label, icon, selected?, indent?, width?, height?, gap?, icon_size?, icon_box?,
// detail?, segments?, inset?); upvalues: the icon font and the texture cache
int SelectableIcon(lua_State* L) {
  const UiArgs args(L, "selectable_icon",
                    "label: string, icon: string, selected?: boolean, indent?: number, width?: number, "
                    "height?: number, gap?: number, icon_size?: number, icon_box?: number, detail?: string, "
                    "segments?: table, inset?: number");
  const std::string label(args.String(1));
  const std::string icon(args.String(2));
  const bool selected = args.OptBool(3, false);
  // Limits the indent while it is still a double; a negative one counts as 0.
  const float indent = static_cast<float>(std::clamp(args.OptNumber(4).value_or(0.0), 0.0, kMaxIndent));
  const float fontSize = ImGui::GetFontSize();
  const float right = PushRowEdge(args, 5);
  const float h = Clamped(args, 6, fontSize, fontSize, kMaxRowSide);
  const float gap = Clamped(args, 7, 4.0f, 0.0f, kMaxRowSide);
  const float box = Clamped(args, 9, fontSize, 1.0f, kMaxRowSide);
  const float size = std::min(Clamped(args, 8, fontSize, 1.0f, kMaxRowSide), box);
  const float cursorX = ImGui::GetCursorScreenPos().x;
  // The flag turns off the half-spacing ImGui normally adds around a selectable, so the item keeps
  // the requested size. The width is at least 1 because ImGui reads 0 as the remaining width.
  const bool clicked = ImGui::Selectable(("##sic_" + label).c_str(), selected, ImGuiSelectableFlags_NoPadWithHalfSpacing,
                                         ImVec2(std::max(1.0f, right - cursorX), h));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // At most half the item's width, so the two sides cannot cross: a row of 200 allows 100.
  const float inset = static_cast<float>(
      std::clamp(args.OptNumber(12).value_or(0.0), 0.0, static_cast<double>((max.x - min.x) * 0.5f)));
  // The second clip, inside the one from PushRowEdge; the two pops at the end match them.
  ImGui::PushClipRect(ImVec2(min.x + inset, min.y), ImVec2(right - inset, max.y), true);
  float x = min.x + inset + indent;
  // Without an icon neither box nor gap is reserved, and the text starts at the indent.
  if (!icon.empty()) {
    DrawIcon(UpvalueService<const IconFont>(L, 1), UpvalueService<const TextureCache>(L, 2), icon, x, min.y, h, box,
             size);
    x += box + gap;
  }
  const float textY = min.y + (h - fontSize) * 0.5f;
  float limit = right - inset;
  if (const std::optional<std::string_view> detail = args.OptString(10); detail && !detail->empty()) {
    // The detail gets at most half of what is left. With limit 300, x 100 and gap 4, 196 remain,
    // so it may take 98. A detail 60 wide is drawn from 240 to 300, and the label then ends at
    // 236.
    const float avail = std::max(0.0f, limit - x - gap);
    const float dw = std::min(ImGui::CalcTextSize(detail->data(), detail->data() + detail->size(), false).x, avail / 2);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    ClippedText(limit - dw, textY, limit, max.y, *detail);
    ImGui::PopStyleColor();
    limit = limit - dw - gap;
  }
  DrawLabel(L, 11, label, x, textY, limit, max.y);
  ImGui::PopClipRect();
  ImGui::PopClipRect();
  lua_pushboolean(L, clicked);
  return 1;
}

// tree_pop()
int TreePop(lua_State*) {
  // The guard is asked first, because a TreePop without a matching open node would upset ImGui's
  // stack. A refused call does nothing and reports nothing.
  if (PluginUiGuard::CanPop(PluginPop_TreePop, 1)) ImGui::TreePop();
  return 0;
}

}  // namespace

// The two icon members read the font at upvalue 1 and the texture cache at 2, so their upvalue
// kind must supply them in that order. `tree_node` goes through TreeRow too, but without an icon
// it reads neither.
void AddUiTreeMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"tree_label_spacing", &UiEntry<TreeLabelSpacing>},
                              {"tree_node_icon", &UiEntry<TreeNodeIcon>, UiUpvalue::IconsAndTextures},
                              {"selectable_icon", &UiEntry<SelectableIcon>, UiUpvalue::IconsAndTextures},
                              {"tree_node", &UiEntry<TreeNode>},
                              {"tree_pop", &UiEntry<TreePop>},
                          });
}

}  // namespace drelk
