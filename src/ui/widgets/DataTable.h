#pragma once
// The data table a plug-in view fills from a row source: a frozen header, rows of one fixed
// height of which only the visible ones are fetched, per-cell click targets that select a row
// and double-click copy. The widget knows nothing of scripts: it asks a DataTableRows for
// columns, rows and cells, and tells it about clicks and the visible range.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "imgui.h"

namespace drelk {

// Caps of one call: Dear ImGui's own column limit, and the largest width or height in pixels.
inline constexpr int kDataTableMaxColumns = 511;
inline constexpr float kDataTableMaxExtent = 32768.0f;
inline constexpr std::size_t kDataTableMaxWarnings = 100;

struct DataTableColumn {
  std::string label;
  bool stretch = false;
  float align = 0.0f;  // 0 left, 0.5 centre, 1 right
  float initial_width = 0.0f;
};

// A column as a plug-in describes it, read into a record: the label (absent gives the 1-based
// index), the sizing and alignment words (exact, case-sensitive) and the width, clamped.
DataTableColumn MakeDataTableColumn(int index, const std::optional<std::string_view>& label,
                                    const std::optional<std::string_view>& sizing,
                                    const std::optional<std::string_view>& align, std::optional<double> width);
// A column given as a string (its label) or as another value (no label: the index): fixed,
// left-aligned, 12 font sizes wide.
DataTableColumn PlainDataTableColumn(int index, std::optional<std::string> label, float font_size);

struct CellSegment {
  std::string text;
  ImVec4 color;
};

// One cell as drawn: its plain text, its own colour, and its segments when it has a list.
struct DataTableCell {
  std::string plain;
  std::optional<ImVec4> color;
  bool segmented = false;
  std::vector<CellSegment> segments;
};

// A row's stable identity: a string or a finite number, compared by the row source.
using DataTableKey = std::variant<std::string, double>;

struct DataTableRow {
  DataTableKey key = 0.0;
  bool selected = false;
  std::optional<ImVec4> color;
};

// What the table asks of the data behind it, during one call.
class DataTableRows {
 public:
  virtual ~DataTableRows() = default;
  // Column c (1-based) as a record.
  virtual DataTableColumn Column(int c) = 0;
  // The label of column c when its description gives one as a string (for the header height).
  virtual std::optional<std::string> GivenLabel(int c) = 0;
  // Fetches row r (1-based source row number) and keeps it for the cells; false leaves the
  // row empty.
  virtual bool FetchRow(int r, DataTableRow& row) = 0;
  // Cell c (1-based) of the row last fetched.
  virtual void ReadCell(int c, DataTableCell& cell) = 0;
  // The row last fetched is done with.
  virtual void ReleaseRow() = 0;
  // A cell of row r (the row last fetched) was clicked.
  virtual void Clicked(int r) = 0;
  // The first row of a visible range: its 0-based source index.
  virtual void FirstVisibleRow(int index) = 0;
};

// The inputs of one call, validated.
struct DataTableFrame {
  int columns = 0;
  int first_row = 0;
  int row_count = 0;
  float width = 0.0f;
  float height = 0.0f;
  bool content_mode = false;
  bool selectable = false;
  // Scroll mode: the caller's one-shot request to bring a shown row to the top.
  std::optional<double> scroll_to_row;
};

// Draws the table at the cursor; answers the row number of the row whose cell was clicked, or 0.
int DrawDataTable(const DataTableFrame& frame, DataTableRows& rows);

// The table's problems with its data, each reported once as "data_table: " and the message
// (made safe for one log record); after 100 distinct messages nothing more is reported.
class DataTableWarnings {
 public:
  void WarnOnce(const std::string& message);
  std::size_t size() const { return seen_.size(); }

 private:
  std::set<std::string> seen_;
};

// Whether a row source's count is a whole number from 0 to INT_MAX (negative zero is 0).
bool DataTableCountValid(double count);
// floor(v) clamped to [0, maximum], for first_row and row_count.
int DataTableWindowValue(double value, int maximum);
// A row's identity scope: "s:" and the text, or "n:" and the decimal bit pattern of the double.
std::string DataTableRowIdentity(const DataTableKey& key);
// Segment text: control bytes become spaces so a segment stays on its line.
std::string DataTableSegmentText(std::string_view text);
// What a cell shows: NUL, tab, LF and CR written as \0, \t, \n and \r.
std::string DataTableDisplayText(std::string_view plain);

}  // namespace drelk
