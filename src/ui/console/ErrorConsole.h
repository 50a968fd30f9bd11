#pragma once
// The console window "Console###host:errconsole": one dockable window that shows either a
// console stream (the application log, another program's records, a plug-in's tab) through
// an `OutputPanel`, or a plug-in's console panel, chosen in the output selector. Streams that
// received records since they were last shown carry an unread count. Main thread only,
// between NewFrame and Render.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "ui/codeedit/CodeEditor.h"

namespace drelk {

class ConsoleService;
class IconFont;
class LuaState;
class PanelRegistry;
class SettingsStore;
struct FontManager;

// One square toolbar button of `size` pixels showing the icon `icon_name`; the tooltip shows
// also while it is disabled. True when clicked.
bool ToolbarIconButton(float size, const IconFont* icon_font, const char* id, const char* icon_name,
                       const char* tooltip, bool active, bool disabled);

// One choice of the output selector: "s" + stream id for a stream, "v" + panel id for a
// console panel.
// Opens a file a console line links to in the document area; `focus` moves the keyboard focus
// to its document.
using OpenLinkedFile = std::function<void(const std::string& path, bool focus)>;

struct OutputEntry {
  std::string key;
  std::string label;
  uint64_t unread = 0;
  uint64_t stream_id = 0;
  std::string panel_id;
};

// A stream's records as the text view shows them: one line per record line, each with the
// record's linked file and its colour.
struct FilteredOutput {
  std::string text;
  std::vector<std::string> links;
  std::vector<LineSpan> spans;
};

// Records at `min_level` or above whose line "time [level] message" holds `filter`, ASCII
// letters compared without case; a match never spans two records.
FilteredOutput FilterConsoleRecords(const std::vector<LogEntry>& records, int32_t min_level,
                                    const std::string& filter);

class OutputPanel {
 public:
  OutputPanel(ConsoleService* console, uint64_t stream_id, const FontManager* fonts, const SettingsStore* settings,
              const IconFont* icon_font);
  OutputPanel(const OutputPanel&) = delete;
  OutputPanel& operator=(const OutputPanel&) = delete;

  // Toolbar, filter and the read-only text of the stream; `draw_selector` (may be empty) draws
  // the output selector inside the toolbar.
  void Render(const OpenLinkedFile& open_file, const std::function<void()>& draw_selector);
  // Clears the stream (its log file stays) and the view; `records` is the frame's copy.
  void Clear(std::vector<LogEntry>& records);

  ConsoleService* console = nullptr;
  uint64_t stream_id = 0;
  uint64_t seen_count = 0;
  const FontManager* fonts = nullptr;
  const SettingsStore* settings = nullptr;
  const IconFont* icon_font = nullptr;
  int32_t min_level = 0;
  char filter[512] = {};
  bool follow = true;
  CodeEditor text_view;
  std::string filtered_text;
  std::vector<std::string> line_links;
  bool scroll_pending = true;

 private:
  void ConfigureTextView();
  std::string LinkAtCursor() const;
};

class ErrorConsole {
 public:
  ErrorConsole(ConsoleService* console, PanelRegistry* registry, LuaState* lua_state, const FontManager* fonts,
               const SettingsStore* settings, const IconFont* icon_font);
  ErrorConsole(const ErrorConsole&) = delete;
  ErrorConsole& operator=(const ErrorConsole&) = delete;

  // One frame of the window; `dock_id` (0 for none) is the dock node it joins when first shown.
  void Render(const OpenLinkedFile& open_file, uint32_t dock_id);
  void SetOpen(bool open_now);
  bool IsOpen() const;

  ConsoleService* console = nullptr;
  std::string selected_key;
  std::vector<std::string> display_names;
  std::map<uint64_t, std::unique_ptr<OutputPanel>> outputs;
  PanelRegistry* registry = nullptr;
  LuaState* lua_state = nullptr;
  const FontManager* fonts = nullptr;
  const SettingsStore* settings = nullptr;
  const IconFont* icon_font = nullptr;
  bool open = true;
  bool focus_on_show = false;

 private:
  void DrawContent(const OpenLinkedFile& open_file, uint64_t focused_stream);
  void DrawSelector(const std::vector<OutputEntry>& entries, const OutputEntry* selected);
};

}  // namespace drelk
