/*
 * Draws the console window each frame and turns log records into filtered, coloured, read-only
 * text. ErrorConsole::Render settles visibility and focus, then DrawContent lists the streams and
 * panels afresh, resolves `selected_key` to one entry and draws it. For a stream,
 * OutputPanel::Render draws the toolbar, runs FilterConsoleRecords on the frame's records and
 * hands the text to its editor view. Panels live in `outputs` by stream id, so filter, caret and
 * seen count survive between frames. The text, its links and its colour spans must be replaced
 * together, since they are matched by line index.
 */
#include "ui/console/ErrorConsole.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "imgui_internal.h"
#include "services/ConsoleService.h"
#include "services/SettingsStore.h"
#include "ui/capture/PanelCapture.h"
#include "ui/dock/DockTree.h"
#include "ui/fonts/FontManager.h"
#include "ui/fonts/IconFont.h"
#include "ui/layout/MenuWidgets.h"
#include "ui/workbench/PanelRegistry.h"
#include "ui/workbench/WidgetHelpers.h"

namespace drelk {
namespace {

constexpr const char* kWindowName = "Console###host:errconsole";
// The index of a choice is stored as `min_level`, so the order must follow the numeric log levels,
// and the popup loop's bound of 5 must match the number of entries.
constexpr const char* kLevelChoices[] = {"All levels", "Debug and above", "Info and above", "Warnings and errors",
                                         "Errors only"};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowered(std::string text) {
  for (char& c : text) c = AsciiLower(c);
  return text;
}

// The square toolbar buttons follow the font: 22 px at a 13-point font.
float ToolbarButtonSize(float font_size) { return std::round(font_size / 1.33f * 22.0f / 13.0f); }

// Before a toolbar control of width `width` after the first: the same line when it fits
// left of the right padding `padding`, else a new line.
void SameLineIfRoom(float width, float padding) {
  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float right = window->ContentRegionRect.Max.x - padding;
  if (right >= ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width) ImGui::SameLine();
}

}  // namespace

bool ToolbarIconButton(float size, const IconFont* icon_font, const char* id, const char* icon_name,
                       const char* tooltip, bool active, bool disabled) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_Button, active ? style.Colors[ImGuiCol_ButtonActive] : ImVec4(0, 0, 0, 0));
  const std::string glyph = icon_font ? icon_font->Glyph(icon_name) : std::string();
  const bool clicked = IconLabelButton(id, size, size, glyph, 0.0f, disabled, 0.0f, icon_font, {});
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ShowTooltip("%s", tooltip);
  return clicked;
}

// Goes through the records in order and keeps `links` and `spans` at one entry per line of `text`,
// so entry i describes line i. LinkAtCursor depends on that.
FilteredOutput FilterConsoleRecords(const std::vector<LogEntry>& records, int32_t min_level,
                                    const std::string& filter) {
  FilteredOutput out;
  const std::string needle = AsciiLowered(filter);
  int32_t line = 0;
  for (const LogEntry& record : records) {
    if (record.level < min_level) continue;
    // The added line feed closes the record's last line, so the loop below finds it too; a message
    // of "a", line feed, "b" becomes two lines, and only the first carries the time and level.
    const std::string s = record.time + " [" + LogLevelName(record.level) + "] " + record.text + "\n";
    // The whole record is searched, prefix included, so typing a level name or part of a time also
    // matches, and a hit in one line keeps all lines of that record.
    if (!needle.empty() && AsciiLowered(s).find(needle) == std::string::npos) continue;
    const int32_t colour = record.level == kLogError ? 3 : (record.level == kLogWarn ? 2 : 0);
    std::size_t start = 0;
    for (std::size_t end = s.find('\n'); end != std::string::npos; start = end + 1, end = s.find('\n', start)) {
      out.links.push_back(record.file);
      out.spans.push_back(LineSpan{line++, 0, static_cast<int32_t>(end - start), colour, 255});
    }
    out.text += s;
  }
  return out;
}

// --- OutputPanel -----------------------------------------------------------------------------

OutputPanel::OutputPanel(ConsoleService* console_service, uint64_t id, const FontManager* font_set,
                         const SettingsStore* store, const IconFont* icons)
    : console(console_service), stream_id(id), fonts(font_set), settings(store), icon_font(icons) {
  text_view.SetReadOnly(true);
}

// The records copy is emptied as well because Render may filter it later in the same frame, which
// would bring the old text back. The pending scroll lets a following view settle at the bottom
// again.
void OutputPanel::Clear(std::vector<LogEntry>& records) {
  if (console) console->ClearStream(stream_id);
  records.clear();
  filtered_text.clear();
  line_links.clear();
  text_view.SetText("");
  text_view.SetSelection({}, {});
  scroll_pending = true;
}

// The text ends with a line feed, so the view has one line more than `line_links`; a caret there,
// like a record with no file, yields an empty string, which callers treat as no link.
std::string OutputPanel::LinkAtCursor() const {
  const int32_t line = text_view.CursorPos().line;
  if (line < 0 || static_cast<std::size_t>(line) >= line_links.size()) return {};
  return line_links[static_cast<std::size_t>(line)];
}

void OutputPanel::ConfigureTextView() {
  const ImGuiStyle& style = ImGui::GetStyle();
  Palette palette = CodeEditor::DefaultPalette();
  palette[0] = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]);
  palette[12] = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_WindowBg]);
  palette[14] = ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_TextSelectedBg]);
  text_view.SetPaletteBase(palette);
  text_view.SetReadOnly(true);
  text_view.no_child_window = true;
  text_view.whitespace_mode = 0;
  // A log ends at the bottom of the view: following the newest line leaves no blank page below.
  text_view.no_scroll_past_end = 1;
}

void OutputPanel::Render(const OpenLinkedFile& open_file, const std::function<void()>& draw_selector) {
  ConsoleStreamInfo info = console ? console->GetStream(stream_id) : ConsoleStreamInfo{};
  std::vector<LogEntry>& records = info.entries;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float fs = ImGui::GetFontSize();
  const float t = style.WindowPadding.x;
  ImGui::SetCursorPosX(t);
  const float u = ToolbarButtonSize(fs);

  if (ToolbarIconButton(u, icon_font, "##clear", "clear-all", "Clear output (keep log file)", false, false))
    Clear(records);
  SameLineIfRoom(u, t);
  if (ToolbarIconButton(u, icon_font, "##open", "go-to-file", "Open log file", false, info.path.empty())) {
    if (open_file) open_file(info.path, true);
  }
  SameLineIfRoom(u, t);
  if (ToolbarIconButton(u, icon_font, "##copy", "copy", "Copy filtered output", false, false))
    ImGui::SetClipboardText(filtered_text.c_str());
  const std::string linked = LinkAtCursor();
  SameLineIfRoom(u, t);
  bool level_changed = false;
  if (ToolbarIconButton(u, icon_font, "##level", "filter", "Filter by severity", min_level > 0, false))
    ImGui::OpenPopup("##levels");
  if (ImGui::BeginPopup("##levels")) {
    for (int32_t i = 0; i < 5; ++i) {
      if (ImGui::Selectable(kLevelChoices[i], min_level == i)) {
        min_level = i;
        level_changed = true;
      }
    }
    ImGui::EndPopup();
  }
  SameLineIfRoom(u, t);
  const char* follow_tip = text_view.HasSelection()
                               ? "Live updates paused while text is selected. Clear selection to resume."
                               : (follow ? "Follow latest: on" : "Follow latest: off");
  if (ToolbarIconButton(u, icon_font, "##follow", "arrow-down", follow_tip, follow, false)) {
    follow = !follow;
    scroll_pending = follow;
  }
  if (draw_selector) {
    SameLineIfRoom(8.0f * fs, t);
    draw_selector();
  }
  SameLineIfRoom(2.0f * style.FramePadding.x + ImGui::CalcTextSize("Filter output...").x, t);
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - t, 1.0f));
  // The padding makes the input as tall as the buttons: at font size 16 a button is 20, so 2 above
  // and 2 below give 16 + 4.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, std::max(0.0f, (u - fs) * 0.5f)));
  const bool edited = ImGui::InputTextWithHint("##filter", "Filter output...", filter, sizeof filter);
  ImGui::PopStyleVar();
  if (ImGui::IsItemHovered()) ShowTooltip("Literal text filter for this tab; ignores ASCII letter case");
  ImGui::Separator();

  ImGui::BeginChild("##log-scroll", ImVec2(0, 0), ImGuiChildFlags_None, ImGuiWindowFlags_HorizontalScrollbar);
  const float scroll_y = ImGui::GetScrollY();
  bool hold = true;
  // With follow on and no jump pending, the view holds only if it is scrolled away from the end:
  // with a maximum of 500, position 499.5 still follows and 300 holds. With follow off it always
  // holds.
  if (follow) hold = scroll_pending ? false : scroll_y < ImGui::GetScrollMaxY() - 1.0f;
  // Popup names are hashed with the current window's ID, so this test, the popup itself and the
  // later test must all run inside the scrolling child.
  const bool menu_open = ImGui::IsPopupOpen("console-copy");
  const bool mouse_held = ImGui::IsMouseDown(ImGuiMouseButton_Left) &&
                          (ImGui::IsWindowHovered() || ImGui::IsWindowFocused());

  // Live updates pause while the user selects or uses the menu, so a selection stays put.
  const bool changed = edited || level_changed;
  bool updated = false;
  // A new filter or level overrides the pause. Otherwise the records are filtered in every
  // unpaused frame, and the view is touched only when the resulting text differs.
  if (changed || (!text_view.HasSelection() && !menu_open && !mouse_held)) {
    FilteredOutput rebuilt = FilterConsoleRecords(records, min_level, filter);
    updated = changed || rebuilt.text != filtered_text;
    if (updated) {
      filtered_text = std::move(rebuilt.text);
      line_links = std::move(rebuilt.links);
      text_view.SetText(filtered_text);
      text_view.scroll_to_top_pending = false;  // the view keeps its place below
      const TextPos caret = text_view.CursorPos();
      // A filter change can arrive with text selected; collapsing the selection to the caret
      // avoids marking unrelated text and ends the pause it caused.
      text_view.SetSelection(caret, caret);
      // The final line feed leaves an empty last line in the view.
      text_view.SetColorSpans(static_cast<int32_t>(line_links.size()) + 1, rebuilt.spans);
    }
  }

  ConfigureTextView();
  bool pushed_font = false;
  if (fonts && fonts->editorRegular && fonts->editorSize > 0.0f) {
    const float fallback = ReadFontSize(settings, "ui.fontSize", 13, 13);
    const float size = ReadFontSize(settings, "editor.fontSize", 14, fallback);
    const float main_scale = style.FontScaleMain > 0.0f ? style.FontScaleMain : 1.0f;
    // ImGui multiplies a pushed size by FontScaleMain, so it is divided out here: with LegacySize
    // 20, editorSize 14, size 21 and scale 1.5, 20 is pushed and 30 results, which is 20 * 21 /
    // 14.
    ImGui::PushFont(fonts->editorRegular, fonts->editorRegular->LegacySize * size / fonts->editorSize / main_scale);
    pushed_font = true;
  }
  const TextPos caret_before = text_view.CursorPos();
  text_view.Draw("##console-text", 0.0f, 0.0f, false);
  if (pushed_font) ImGui::PopFont();
  // If the caret moved during Draw, both scroll corrections below are skipped so that they don't
  // pull the view away from it.
  const bool cursor_unchanged = text_view.CursorPos() == caret_before;

  if (ImGui::IsWindowHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    const std::string target = LinkAtCursor();
    if (!target.empty() && open_file) open_file(target, false);
  }

  float unit = 1.0f;
  PushMenuStyle(unit);
  const ImVec2 work = ImGui::GetMainViewport()->WorkSize;
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(std::trunc(160.0f * UiUnit() + 0.5f), work.x), 0.0f), work);
  if (ImGui::BeginPopupContextWindow("console-copy", ImGuiPopupFlags_MouseButtonRight)) {
    if (WorkbenchMenuItem("Open linked file", nullptr, false, !linked.empty(), nullptr) && open_file)
      open_file(linked, false);
    if (WorkbenchMenuItem("Copy", "Ctrl+C", false, text_view.HasSelection(), nullptr)) text_view.CopySelection();
    if (WorkbenchMenuItem("Select All", "Ctrl+A", false, true, nullptr)) text_view.SelectAll();
    if (WorkbenchMenuItem("Copy logs", nullptr, false, true, nullptr)) ImGui::SetClipboardText(filtered_text.c_str());
    if (WorkbenchMenuItem("Clear logs", nullptr, false, true, nullptr)) Clear(records);
    ImGui::EndPopup();
  }
  PopMenuStyle();

  // Replacing the text may disturb the scroll position, so the one read before it is put back; the
  // jump below, when it applies, comes later and therefore wins.
  if (cursor_unchanged && updated) ImGui::SetScrollY(scroll_y);
  if (cursor_unchanged && !text_view.HasSelection() && !hold && !ImGui::IsPopupOpen("console-copy") && !mouse_held &&
      (updated || scroll_pending)) {
    // Puts the end of the drawn content at the bottom edge. A jump blocked by a held button or an
    // open menu leaves `scroll_pending` set and is made in a later frame.
    ImGui::SetScrollHereY(1.0f);
    scroll_pending = false;
  }
  ImGui::EndChild();
}

// --- ErrorConsole ----------------------------------------------------------------------------

ErrorConsole::ErrorConsole(ConsoleService* console_service, PanelRegistry* panels, LuaState* lua,
                           const FontManager* font_set, const SettingsStore* store, const IconFont* icons)
    : console(console_service), registry(panels), lua_state(lua), fonts(font_set), settings(store),
      icon_font(icons) {}

void ErrorConsole::SetOpen(bool open_now) {
  open = open_now;
  if (registry) registry->console_shown = open_now;
}

// With a registry its flag is the truth, so a change made to `console_shown` elsewhere counts at
// once; `open` serves only without one.
bool ErrorConsole::IsOpen() const { return registry ? registry->console_shown : open; }

void ErrorConsole::Render(const OpenLinkedFile& open_file, uint32_t dock_id) {
  bool focus_requested = false;
  uint64_t focused_stream = 0;
  if (console) {
    focused_stream = console->TakeFocusRequest();
    if (focused_stream != 0) {
      SetOpen(true);
      focus_requested = true;
    }
  }
  if (!IsOpen()) {
    // Arms focus for the next time the window appears. DrawContent disarms it, so it stays armed
    // while Begin reports nothing to draw.
    focus_on_show = true;
    return;
  }
  const float fs = ImGui::GetFontSize();
  ImGui::SetNextWindowSize(ImVec2(34.0f * fs, 15.0f * fs), ImGuiCond_FirstUseEver);
  DockTree* tree = DockTree::Current();
  if (tree && dock_id != 0) tree->SetNextWindowDockID(dock_id, ImGuiCond_FirstUseEver);
  bool reveal = false;
  if (registry)
    for (const ToolPanel& panel : registry->console_panels) reveal = reveal || panel.reveal_request;
  if (focus_on_show || focus_requested || reveal) ImGui::SetNextWindowFocus();

  bool open_copy = IsOpen();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const bool shown = tree ? tree->Begin(kWindowName, &open_copy, 0) : ImGui::Begin(kWindowName, &open_copy, 0);
  // Popped before the content is drawn because the toolbar and the panel branch use WindowPadding
  // as their own margin and would get 0.
  ImGui::PopStyleVar();
  SetOpen(open_copy);
  if (shown) DrawContent(open_file, focused_stream);
  if (tree)
    tree->End();
  else
    ImGui::End();
}

void ErrorConsole::DrawContent(const OpenLinkedFile& open_file, uint64_t focused_stream) {
  std::vector<OutputEntry> entries;
  std::vector<ConsoleStreamInfo> streams;
  if (console) streams = console->ListStreams(false);
  for (const ConsoleStreamInfo& info : streams) {
    std::unique_ptr<OutputPanel>& panel = outputs[info.id];
    if (!panel) panel = std::make_unique<OutputPanel>(console, info.id, fonts, settings, icon_font);
    OutputEntry entry{"s" + std::to_string(info.id), info.name, 0, info.id, {}};
    // With a total of 12 and 9 seen, 3 are unread. The test keeps the unsigned subtraction from
    // wrapping when the total is lower.
    if (info.total > panel->seen_count) entry.unread = info.total - panel->seen_count;
    if (info.id == focused_stream) selected_key = entry.key;
    entries.push_back(std::move(entry));
  }
  if (registry && lua_state) {
    for (ToolPanel& panel : registry->console_panels) {
      if (!panel.visible) continue;
      entries.push_back(OutputEntry{"v" + panel.id, panel.title, 0, 0, panel.id});
      // Panels are handled after the streams, so a reveal beats a stream's focus request made in
      // the same frame, and the last of several reveals wins.
      if (panel.reveal_request) selected_key = entries.back().key;
      panel.reveal_request = false;
    }
  }

  OutputEntry* selected = nullptr;
  for (OutputEntry& entry : entries)
    if (entry.key == selected_key) {
      selected = &entry;
      break;
    }
  // Covers a first run and a selected stream or panel that has gone: the first entry takes over
  // and its key is kept.
  if (!selected && !entries.empty()) {
    selected = &entries.front();
    selected_key = selected->key;
  }
  if (selected && selected->stream_id != 0) {
    // The loop above has created this panel, so the lookup cannot yield a null pointer. The seen
    // count rises to the total, and zeroing `unread` before the names are built keeps the count
    // off the shown stream.
    outputs[selected->stream_id]->seen_count += selected->unread;
    selected->unread = 0;
  }
  display_names.clear();
  for (const OutputEntry& entry : entries)
    display_names.push_back(entry.unread ? entry.label + " (" + std::to_string(entry.unread) + ")" : entry.label);

  if (selected && selected->stream_id != 0) {
    for (const ConsoleStreamInfo& info : streams)
      if (info.id == selected->stream_id && !info.error.empty()) ImGui::TextWrapped("%s", info.error.c_str());
    const std::vector<OutputEntry>& all = entries;
    outputs[selected->stream_id]->Render(open_file, [this, &all, selected] { DrawSelector(all, selected); });
  } else if (selected) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetCursorPos(ImVec2(style.WindowPadding.x, ImGui::GetCursorPosY() + style.ItemSpacing.y));
    DrawSelector(entries, selected);
    ImGui::Separator();
    for (const ToolPanel& panel : registry->console_panels) {
      if (panel.id != selected->panel_id) continue;
      const ToolPanel copy = panel;  // the render function may change the registry
      registry->RenderPanel(*lua_state, copy);
      RecordCaptureRect(*registry, copy.id);
      // Leaving at once is required: RenderPanel may have changed the list this loop walks, so its
      // iterators may no longer be valid.
      break;
    }
  }
  const bool no_streams = !console || streams.empty();
  const bool no_panels = !registry || registry->console_panels.empty();
  if (no_streams && no_panels) ImGui::TextDisabled("Waiting for named output...");
  focus_on_show = false;
}

void ErrorConsole::DrawSelector(const std::vector<OutputEntry>& entries, const OutputEntry* selected) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float fs = ImGui::GetFontSize();
  const float a = ToolbarButtonSize(fs);
  float widest = 0.0f;
  for (const std::string& name : display_names) widest = std::max(widest, ImGui::CalcTextSize(name.c_str()).x);
  // Sized by the widest name, so the toolbar does not shift when another output is chosen; the
  // extra button width leaves room for the chevron.
  const float width = widest + a + 2.0f * style.FramePadding.x;
  // Taken before the combo: an open combo makes its popup the current window.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  ImGui::SetNextItemWidth(width);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, std::max(0.0f, (a - fs) * 0.5f)));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  const bool open_combo =
      ImGui::BeginCombo("##output", selected ? selected->label.c_str() : "", ImGuiComboFlags_NoArrowButton);
  const bool hovered = !open_combo && ImGui::IsItemHovered();
  ImGui::PopStyleColor();
  {
    // The workbench's chevron in place of ImGui's arrow.
    const float e = 0.22f * fs;
    const float h = e / 2.0f;
    const float cx = origin.x + width - style.FramePadding.x - fs * 0.5f;
    const float cy = origin.y + a * 0.5f;
    const ImVec2 points[3] = {ImVec2(cx - e, cy - h), ImVec2(cx, cy + h), ImVec2(cx + e, cy - h)};
    draw_list->AddPolyline(points, 3, ImGui::GetColorU32(ImGuiCol_Text), ImDrawFlags_None, std::max(fs / 12.0f, 1.0f));
  }
  if (open_combo) {
    for (std::size_t i = 0; i < entries.size() && i < display_names.size(); ++i) {
      // The ID comes from the key alone, so a changing unread count does not alter it and two
      // outputs with the same name do not collide.
      const std::string label = display_names[i] + "###" + entries[i].key;
      if (ImGui::Selectable(label.c_str(), entries[i].key == selected_key)) selected_key = entries[i].key;
    }
    ImGui::EndCombo();
  }
  ImGui::PopStyleVar();
  if (hovered) ShowTooltip("Output to show");
}

}  // namespace drelk
