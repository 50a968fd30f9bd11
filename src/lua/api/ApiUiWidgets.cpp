// The `ui` composite widgets the host draws itself: the data table over a plug-in's row
// source, the chart, and the place of a terminal view. Here they only read the plug-in's tables into the widgets' records
// and write results back; the drawing lives in src/ui/widgets.
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "imgui.h"
#include "lua/api/UiFamily.h"
#include "script/LuaState.h"
#include "ui/widgets/ChartCanvas.h"
#include "ui/widgets/DataTable.h"

namespace drelk {

// Plug-in tables are read into plain records, handed to DrawDataTable, ChartCanvas or the terminal
// view's own `_draw`, and the selection, scroll position or chart view is written back to the
// plug-in's state table. For the data table, DataTable leaves the source, the options and the
// callbacks in known stack slots, and LuaRows reads through those slots while the widget draws.
// Helpers must therefore leave the Lua stack as they found it; FetchRow alone keeps a row there
// until ReleaseRow. Warnings outlive a single call in a userdata that `data_table` holds as its
// upvalue.
LuaRef MakeIntegerValue(lua_State* L, std::int32_t value) {
  lua_pushinteger(L, value);
  return LuaRef::Pop(L);
}

namespace {

// Ties the userdata made by PushDataTableWarnings to the check in WarningsUpvalue.
constexpr const char* kWarningsMeta = "drelk.ui.DataTableWarnings";

// Turns a relative index into one that survives later pushes: with five values on the stack, -1
// becomes 5. Positive indices and pseudo-indices, which lie at or below LUA_REGISTRYINDEX, pass
// unchanged.
int AbsIndex(lua_State* L, int index) { return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1; }

// Lua's length operator, __len included (LuaJIT's own length leaves it out for tables).
double Length(lua_State* L, int index) {
  // Fixed first, because the metafield lookup pushes a value and would shift a relative index.
  index = AbsIndex(L, index);
  if (luaL_getmetafield(L, index, "__len")) {
    lua_pushvalue(L, index);
    // Not a protected call: an error raised inside `__len` leaves this function and ends the
    // handler.
    lua_call(L, 1, 1);
    // A `__len` result that is not a number counts as 0. The length stays a double so that callers
    // can test its range before converting it to int.
    const double length = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
    lua_pop(L, 1);
    return length;
  }
  return lua_type(L, index) == LUA_TTABLE ? static_cast<double>(lua_objlen(L, index)) : 0.0;
}

// Pushes t[i] through the ordinary indexing (metamethods honoured).
void PushIndex(lua_State* L, int table, lua_Integer i) {
  // Made absolute before the key is pushed, which would otherwise shift it.
  table = AbsIndex(L, table);
  lua_pushinteger(L, i);
  lua_gettable(L, table);
}

std::optional<std::string> StringAt(lua_State* L, int index) {
  // Numbers are refused rather than converted, since lua_tolstring would change the value in its
  // stack slot to a string. The explicit length keeps embedded zeros.
  if (lua_type(L, index) != LUA_TSTRING) return std::nullopt;
  size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  return std::string(text, length);
}

std::optional<std::string> StringField(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  std::optional<std::string> value = StringAt(L, -1);
  lua_pop(L, 1);
  return value;
}

// ---- data_table -----------------------------------------------------------------------------

DataTableWarnings* WarningsUpvalue(lua_State* L) {
  // Raises a Lua error unless the upvalue is a userdata carrying the expected metatable.
  return static_cast<DataTableWarnings*>(luaL_checkudata(L, lua_upvalueindex(1), kWarningsMeta));
}

// The plug-in's columns, row source, options and state, read for the widget as it draws.
class LuaRows final : public DataTableRows {
 public:
  // Keeps the state and a reference and uses slots of the running call's stack, so it must not
  // outlive that call.
  LuaRows(lua_State* L, DataTableWarnings& warnings) : L(L), warnings_(warnings) {}

  // Absolute stack slots. Columns and source are the first two arguments; 0, which is no valid
  // index, marks an absent getter, resolver or state.
  int columns = 1, source = 2, get = 0, resolver = 0, state = 0;
  // Chooses how a row is fetched: true calls get(r), false indexes source[r].
  bool counted = false;
  float fontSize = 13.0f;

  DataTableColumn Column(int c) override {
    PushIndex(L, columns, c);
    DataTableColumn column;
    // An absolute position, so it still names the column while the field reads below push and pop.
    const int top = lua_gettop(L);
    if (lua_type(L, top) == LUA_TSTRING) {
      column = PlainDataTableColumn(c, StringAt(L, top), fontSize);
    } else if (lua_type(L, top) == LUA_TTABLE) {
      const std::optional<std::string> label = StringField(L, top, "label");
      const std::optional<std::string> sizing = StringField(L, top, "sizing");
      const std::optional<std::string> align = StringField(L, top, "align");
      lua_getfield(L, top, "width");
      const std::optional<double> width =
          lua_type(L, -1) == LUA_TNUMBER ? std::optional<double>(lua_tonumber(L, -1)) : std::nullopt;
      lua_pop(L, 1);
      column = MakeDataTableColumn(c, label, sizing, align, width);
    } else {
      // A missing column, or one that is neither string nor table, still yields a plain column
      // without a label.
      column = PlainDataTableColumn(c, std::nullopt, fontSize);
    }
    lua_pop(L, 1);
    return column;
  }

  // Answers nothing when the plug-in gave no label, so a caller can tell that case from an empty
  // one.
  std::optional<std::string> GivenLabel(int c) override {
    PushIndex(L, columns, c);
    std::optional<std::string> label;
    if (lua_type(L, -1) == LUA_TSTRING)
      label = StringAt(L, -1);
    else if (lua_type(L, -1) == LUA_TTABLE)
      label = StringField(L, lua_gettop(L), "label");
    lua_pop(L, 1);
    return label;
  }

  // On true the row table stays on the stack at row_ and key_ holds its key, both needed by
  // ReadCell and Clicked until ReleaseRow. On false the stack is back where it was and there is
  // nothing to release.
  bool FetchRow(int r, DataTableRow& row) override {
    if (counted) {
      lua_pushvalue(L, get);
      lua_pushinteger(L, r);
      // A failing get() costs only this row: the error is handed to WarnOnce and the drawing goes
      // on.
      if (lua_pcall(L, 1, 1, 0) != 0) {
        warnings_.WarnOnce(LuaFailureText(L, -1));
        lua_pop(L, 1);
        return false;
      }
    } else {
      PushIndex(L, source, r);
    }
    if (lua_type(L, -1) != LUA_TTABLE) {
      lua_pop(L, 1);
      return false;
    }
    row_ = lua_gettop(L);
    // The key is kept twice, as a C++ value in the row record and as the original Lua value in
    // key_. Only a string or a finite number is accepted; otherwise the row's number stands in, so
    // row 7 without a key has key 7.
    lua_getfield(L, row_, "key");
    const int keyType = lua_type(L, -1);
    if (keyType == LUA_TSTRING) {
      row.key = *StringAt(L, -1);
      key_ = LuaRef::Pop(L);
    } else if (keyType == LUA_TNUMBER && std::isfinite(lua_tonumber(L, -1))) {
      // The number must be read before LuaRef::Pop takes the value off the stack.
      row.key = lua_tonumber(L, -1);
      key_ = LuaRef::Pop(L);
    } else {
      lua_pop(L, 1);
      row.key = static_cast<double>(r);
      key_ = MakeIntegerValue(L, r);
    }
    lua_getfield(L, row_, "selected");
    row.selected = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (state != 0) {
      lua_getfield(L, state, "selected_key");
      // A selected_key in the state decides alone and overrides the row's own flag, in both
      // directions. With nil the flag stands.
      if (!lua_isnil(L, -1)) {
        key_.Push(L);
        // Compares as Lua does: 7 equals 7, but the string "7" does not match it.
        row.selected = lua_equal(L, -1, -2) != 0;
        lua_pop(L, 1);
      }
      lua_pop(L, 1);
    }
    lua_getfield(L, row_, "color");
    row.color = ResolveColor(lua_gettop(L));
    lua_pop(L, 1);
    return true;
  }

  // Valid only between a successful FetchRow and ReleaseRow. A cell that is neither string nor
  // table leaves the record untouched.
  void ReadCell(int c, DataTableCell& cell) override {
    PushIndex(L, row_, c);
    const int at = lua_gettop(L);
    if (lua_type(L, at) == LUA_TSTRING) {
      cell.plain = *StringAt(L, at);
    } else if (lua_type(L, at) == LUA_TTABLE) {
      cell.plain = StringField(L, at, "text").value_or("");
      lua_getfield(L, at, "color");
      // Read before the segments, which fall back to the cell's colour when they have none.
      cell.color = ResolveColor(lua_gettop(L));
      lua_pop(L, 1);
      lua_getfield(L, at, "segments");
      if (lua_type(L, -1) == LUA_TTABLE) ReadSegments(lua_gettop(L), cell);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }

  void ReleaseRow() override {
    // Cuts the stack back to just below the row, which also drops anything left above it. After a
    // failed FetchRow, row_ would still be the slot of an earlier row.
    lua_settop(L, row_ - 1);
    key_.Reset();
  }

  void Clicked(int r) override {
    // Without a state table the click is not stored here. Otherwise it uses key_, so it has to
    // come before ReleaseRow.
    if (state == 0) return;
    key_.Push(L);
    lua_setfield(L, state, "selected_key");
    lua_pushinteger(L, r);
    lua_setfield(L, state, "selected_index");
  }

  void FirstVisibleRow(int index) override {
    if (state == 0) return;
    lua_pushinteger(L, index);
    lua_setfield(L, state, "first_visible_row");
  }

  // A colour value as given, or through the plug-in's resolver.
  std::optional<ImVec4> ResolveColor(int index) {
    // Expects an absolute index, because the resolver is pushed before the value is copied. No
    // colour is a normal answer and raises no warning.
    if (lua_isnil(L, index)) return std::nullopt;
    ImVec4 color;
    // The resolver is asked only when the value is not a colour by itself, so a plug-in can pass
    // names of its own.
    if (ReadColor(L, index, color)) return color;
    if (resolver == 0) return std::nullopt;
    lua_pushvalue(L, resolver);
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 1, 0) != 0) {
      warnings_.WarnOnce(LuaFailureText(L, -1));
      lua_pop(L, 1);
      return std::nullopt;
    }
    // Read before the pop, while the resolver's result is still on the stack.
    const bool read = ReadColor(L, -1, color);
    lua_pop(L, 1);
    return read ? std::optional<ImVec4>(color) : std::nullopt;
  }

 private:
  void ReadSegments(int list, DataTableCell& cell) {
    cell.segmented = true;
    // The plain text is rebuilt from the segments, so it replaces the cell's `text`: segments "ab"
    // and "cd" leave "abcd".
    cell.plain.clear();
    const ImVec4 text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    // The length is asked again on each pass, so a list with `__len` has it called every time.
    // Entries that are not tables are skipped.
    for (lua_Integer i = 1; static_cast<double>(i) <= Length(L, list); ++i) {
      PushIndex(L, list, i);
      const int at = lua_gettop(L);
      if (lua_type(L, at) == LUA_TTABLE) {
        // Colours fall back in steps: the segment's own, then the cell's, then the style's text
        // colour set here.
        CellSegment segment{DataTableSegmentText(StringField(L, at, "text").value_or("")), text};
        lua_getfield(L, at, "color");
        if (const std::optional<ImVec4> own = ResolveColor(lua_gettop(L)))
          segment.color = *own;
        else if (cell.color)
          segment.color = *cell.color;
        lua_pop(L, 1);
        cell.plain += segment.text;
        cell.segments.push_back(std::move(segment));
      }
      lua_pop(L, 1);
    }
  }

  lua_State* L;
  DataTableWarnings& warnings_;
  int row_ = 0;
  // The fetched row's key as a Lua value, so that selected_key gets back exactly what the plug-in
  // supplied.
  LuaRef key_;
};

// Reads first_row or row_count: a finite number floored and clamped, nil the default.
int ReadWindowOption(lua_State* L, int options, const char* name, int fallback, int maximum,
                     DataTableWarnings& warnings) {
  // Type and value are both taken before the pop. Nil is a silent default, while a wrong type such
  // as the string "5", or NaN, warns and also takes the default.
  lua_getfield(L, options, name);
  const int type = lua_type(L, -1);
  const double value = lua_tonumber(L, -1);
  lua_pop(L, 1);
  if (type == LUA_TNIL) return fallback;
  if (type == LUA_TNUMBER && std::isfinite(value)) return DataTableWindowValue(value, maximum);
  warnings.WarnOnce(std::string("invalid ") + name);
  return fallback;
}

// data_table(columns, rows, width, height, selectable_rows?, height_mode?, options?)
int DataTable(lua_State* L) {
  const UiArgs args(L, "data_table",
                    "columns: table, rows: table, width: number, height: number, selectable_rows?: boolean, "
                    "height_mode?: string, options?: table");
  args.TableLike(1);
  args.TableLike(2);
  const double width = args.Number(3);
  const double height = args.Number(4);
  DataTableWarnings& warnings = *WarningsUpvalue(L);
  // Pads missing arguments with nil and drops extra ones, so slots 1 to 7 always exist and
  // everything pushed below starts at 8.
  lua_settop(L, 7);

  LuaRows rows(L, warnings);
  // The result is dropped, but a `__len` on the source has run before `count` is read.
  Length(L, 2);
  lua_getfield(L, 2, "count");
  const int countAt = lua_gettop(L);
  int count = 0;
  // A `count` field, whatever its type, marks a counted source, which then needs a callable `get`
  // too. Without it the source is read as an array.
  if (!lua_isnil(L, countAt)) {
    lua_getfield(L, 2, "get");
    rows.get = lua_gettop(L);
    rows.counted = true;
    if (lua_type(L, countAt) != LUA_TNUMBER || !IsUiCallable(L, rows.get)) {
      warnings.WarnOnce("row source requires numeric count and get(index)");
      lua_pushinteger(L, 0);
      return 1;
    }
    const double value = lua_tonumber(L, countAt);
    // Tested before the cast, since converting an out-of-range double to int is undefined.
    if (!DataTableCountValid(value)) {
      warnings.WarnOnce("row count must be an integer from 0 to INT_MAX");
      lua_pushinteger(L, 0);
      return 1;
    }
    count = static_cast<int>(value);
  } else {
    const double length = Length(L, 2);
    // Written as a negation so that NaN is refused along with lengths of 2147483648 and more.
    // Below, 3.7 becomes 3 and a negative length 0.
    if (!(length < 2147483648.0)) {
      warnings.WarnOnce("row count exceeds INT_MAX");
      lua_pushinteger(L, 0);
      return 1;
    }
    count = length > 0.0 ? static_cast<int>(length) : 0;
  }

  DataTableFrame frame;
  frame.row_count = count;
  if (lua_type(L, 7) == LUA_TTABLE) {
    frame.first_row = ReadWindowOption(L, 7, "first_row", 0, count, warnings);
    // Depends on first_row being read first: with 100 rows and first_row 30, row_count defaults to
    // 70 and cannot exceed it.
    frame.row_count = ReadWindowOption(L, 7, "row_count", count - frame.first_row, count - frame.first_row, warnings);
    // This value and the state below stay on the stack on purpose, because LuaRows refers to their
    // slots throughout the drawing. Lua discards them when the function returns.
    lua_getfield(L, 7, "resolve_color");
    if (IsUiCallable(L, -1)) rows.resolver = lua_gettop(L);
    lua_getfield(L, 7, "state");
    if (IsUiTableLike(L, -1)) rows.state = lua_gettop(L);
  }
  frame.content_mode = args.OptString(6).value_or("") == "content";
  frame.selectable = args.OptBool(5, false);
  // Content mode accepts a zero or negative height, though it must still be finite. The other mode
  // needs a positive one.
  if (!std::isfinite(width) || !(width > 0.0) || !std::isfinite(height) || (!frame.content_mode && !(height > 0.0))) {
    lua_pushinteger(L, 0);
    return 1;
  }
  frame.width = static_cast<float>(std::min(width, static_cast<double>(kDataTableMaxExtent)));
  frame.height = static_cast<float>(std::min(height, static_cast<double>(kDataTableMaxExtent)));
  const double columns = Length(L, 1);
  // Compared as a double, before any cast. Too many columns give a warning; fewer than one, or
  // NaN, end quietly with 0.
  if (columns >= 512.0) {
    warnings.WarnOnce("column count exceeds the ImGui limit (511)");
    lua_pushinteger(L, 0);
    return 1;
  }
  if (!(columns >= 1.0)) {
    lua_pushinteger(L, 0);
    return 1;
  }
  frame.columns = static_cast<int>(columns);
  rows.fontSize = ImGui::GetFontSize();
  if (!frame.content_mode && rows.state != 0) {
    // A one-shot request: taken whatever it holds, so a bad value is not retried every frame.
    lua_getfield(L, rows.state, "scroll_to_row");
    // Only a number is passed on, and unchanged: no range is applied here.
    if (lua_type(L, -1) == LUA_TNUMBER) frame.scroll_to_row = lua_tonumber(L, -1);
    lua_pop(L, 1);
    lua_pushnil(L);
    lua_setfield(L, rows.state, "scroll_to_row");
  }
  // The widget calls back into `rows` during this call, and its integer is the plug-in's result.
  // The early exits above answer 0.
  lua_pushinteger(L, DrawDataTable(frame, rows));
  return 1;
}

// ---- chart ----------------------------------------------------------------------------------

constexpr double kChartMagnitude = 1e6;

// Anything but a finite number gives the fallback; the rest is held within a million either way,
// so 5e9 becomes 1e6. The fallback itself is not clamped.
float ChartNumber(lua_State* L, int index, float fallback) {
  if (lua_type(L, index) != LUA_TNUMBER) return fallback;
  const double value = lua_tonumber(L, index);
  if (!std::isfinite(value)) return fallback;
  return static_cast<float>(std::clamp(value, -kChartMagnitude, kChartMagnitude));
}

float ChartNumberField(lua_State* L, int table, const char* name, float fallback) {
  lua_getfield(L, table, name);
  const float value = ChartNumber(L, -1, fallback);
  lua_pop(L, 1);
  return value;
}

std::string ChartStringField(lua_State* L, int table, const char* name) {
  return StringField(L, table, name).value_or("");
}

std::optional<float> ChartBound(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  std::optional<float> bound;
  // The finiteness test comes first so that a missing or bad bound stays empty instead of turning
  // into 0, which is a valid bound.
  if (lua_type(L, -1) == LUA_TNUMBER && std::isfinite(lua_tonumber(L, -1))) bound = ChartNumber(L, -1, 0.0f);
  lua_pop(L, 1);
  return bound;
}

// chart(kind, mode, data, state, colours, width, height, options?)
int Chart(lua_State* L) {
  const UiArgs args(L, "chart",
                    "kind: string, mode: string, data: table, state: table, colours: table, width: number, "
                    "height: number, options?: table");
  const std::string_view kindName = args.String(1);
  const std::string_view mode = args.String(2);
  args.TableLike(3);
  args.TableLike(4);
  args.TableLike(5);
  const float width = static_cast<float>(args.Number(6));
  const float height = static_cast<float>(args.Number(7));
  // Options may be nil or left out, but anything else must pass the table check.
  if (!lua_isnoneornil(L, 8)) args.TableLike(8);
  const bool hasOptions = !lua_isnoneornil(L, 8);

  std::vector<ChartSample> samples;
  // A longer list is cut to its first kChartMaxSamples entries; the later ones are never read.
  const double entries = std::min(Length(L, 3), static_cast<double>(kChartMaxSamples));
  for (lua_Integer i = 1; static_cast<double>(i) <= entries; ++i) {
    PushIndex(L, 3, i);
    const int at = lua_gettop(L);
    // Other entries are skipped, so the samples after them move up by one.
    if (IsUiTableLike(L, at)) {
      ChartSample s;
      // Read first because the other three default to it: an entry with only close = 5 is flat at
      // 5.
      s.close = ChartNumberField(L, at, "close", 0.0f);
      s.open = ChartNumberField(L, at, "open", s.close);
      s.high = ChartNumberField(L, at, "high", s.close);
      s.low = ChartNumberField(L, at, "low", s.close);
      // Widens the range to hold open and close. Open 4, close 9, high 7 and low 6 become high 9
      // and low 4.
      s.high = std::max({s.open, s.close, s.high});
      s.low = std::min({s.open, s.close, s.low});
      s.label = ChartStringField(L, at, "label");
      s.detail = ChartStringField(L, at, "detail");
      samples.push_back(std::move(s));
    }
    lua_pop(L, 1);
  }

  ChartView view;
  view.yaw = ChartNumberField(L, 4, "yaw", -0.55f);
  view.pitch = ChartNumberField(L, 4, "pitch", 0.45f);
  view.zoom = ChartNumberField(L, 4, "zoom", 1.0f);

  ChartColours colours;
  for (int j = 0; j < 3; ++j) {
    // The histogram colour is the starting value, so a missing entry still has a colour to draw
    // with.
    colours[static_cast<std::size_t>(j)] = ImGui::GetStyleColorVec4(ImGuiCol_PlotHistogram);
    PushIndex(L, 5, j + 1);
    ReadColor(L, -1, colours[static_cast<std::size_t>(j)]);
    lua_pop(L, 1);
  }

  // An unknown kind draws as bars. The mode is just as lenient: whatever is not "3d" counts as
  // flat.
  const ChartKind kind = kindName == "area"          ? ChartKind::Area
                         : kindName == "line"        ? ChartKind::Line
                         : kindName == "candlestick" ? ChartKind::Candlestick
                                                     : ChartKind::Bars;
  ChartOptions options;
  if (hasOptions) {
    options.series = ChartStringField(L, 8, "series");
    options.x_label = ChartStringField(L, 8, "x_label");
    options.unit = ChartStringField(L, 8, "unit");
    options.minimum = ChartBound(L, 8, "minimum");
    options.maximum = ChartBound(L, 8, "maximum");
  }
  ChartCanvas(kind, mode == "3d", samples, view, colours, width, height, options);

  // What ChartCanvas leaves in the view goes back into the state table, where the next call reads
  // it again. It is written even if unchanged, so an empty state table holds the defaults after
  // the first call.
  PushFloat(L, view.yaw);
  lua_setfield(L, 4, "yaw");
  PushFloat(L, view.pitch);
  lua_setfield(L, 4, "pitch");
  PushFloat(L, view.zoom);
  lua_setfield(L, 4, "zoom");
  return 0;
}

// ---- terminal -------------------------------------------------------------------------------

// terminal(view, width, height): the terminal family's view object draws itself; a failure
// becomes one disabled line and the plug-in's drawing goes on.
int Terminal(lua_State* L) {
  const UiArgs args(L, "terminal", "view: any, width: number, height: number");
  // The two numbers are read only for their argument check; the original Lua values are what
  // `_draw` receives.
  args.Number(2);
  args.Number(3);
  if (!IsUiTableLike(L, 1)) return 0;
  lua_getfield(L, 1, "_draw");
  // Needs a real function; a table with `__call` is not accepted and draws nothing.
  if (lua_type(L, -1) != LUA_TFUNCTION) return 0;
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  // `_draw` gets width and height but not the view itself, and its results are discarded.
  if (lua_pcall(L, 2, 0, 0) != 0) {
    // Copied before the pop, since the text is used after the error value has left the stack.
    const std::string message = LuaFailureText(L, -1);
    lua_pop(L, 1);
    // The message is plug-in text: an argument, never the format.
    ImGui::TextDisabled("Terminal: %s", message.c_str());
  }
  return 0;
}

int CollectWarnings(lua_State* L) {
  // Runs only the destructor; the memory belongs to Lua, which frees it after `__gc`.
  static_cast<DataTableWarnings*>(lua_touserdata(L, 1))->~DataTableWarnings();
  return 0;
}

}  // namespace

void PushDataTableWarnings(lua_State* L) {
  void* memory = lua_newuserdata(L, sizeof(DataTableWarnings));
  // Constructed before the metatable is attached, so the collector cannot run the destructor on
  // raw memory.
  new (memory) DataTableWarnings();
  // Pushes the metatable either way but answers true only when it is new in this Lua state, so
  // `__gc` is set once and later userdata share it.
  if (luaL_newmetatable(L, kWarningsMeta)) {
    lua_pushcfunction(L, &CollectWarnings);
    lua_setfield(L, -2, "__gc");
  }
  // Pops the metatable and leaves the userdata on top for the caller.
  lua_setmetatable(L, -2);
}

// Only `data_table` asks for the warnings userdata, which WarningsUpvalue expects at upvalue 1.
void AddUiWidgetMembers(UiMemberDefs& defs) {
  defs.insert(defs.end(), {
                              {"data_table", &UiEntry<DataTable>, UiUpvalue::DataTableWarnings},
                              {"chart", &UiEntry<Chart>},
                              {"terminal", &UiEntry<Terminal>},
                          });
}

}  // namespace drelk
