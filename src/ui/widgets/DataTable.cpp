// One frame of the data table: scroll preparation, the header, the clipped rows and the cells.
#include <algorithm>
#include <cmath>

#include "imgui_internal.h"
#include "ui/widgets/DataTable.h"

namespace drelk {
namespace {

constexpr ImGuiTableFlags kBaseFlags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders;
// Either scroll flag makes Dear ImGui give the table a child window of its own; with the base
// flags alone it is drawn in the surrounding window and grows with its rows.
constexpr ImGuiTableFlags kScrollFlags = kBaseFlags | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
constexpr const char* kTableId = "##data-table";

// What the table asks of the next window; put back when the table is not begun, so that the
// next child the view opens gets none of it.
struct NextWindowRequests {
  ImGuiNextWindowDataFlags flags = 0;
  ImVec2 content_size;
  ImVec2 scroll;

  // Has to run before PrepareScroll, which overwrites these same fields.
  static NextWindowRequests Take() {
    const ImGuiNextWindowData& next = GImGui->NextWindowData;
    return {next.HasFlags, next.ContentSizeVal, next.ScrollVal};
  }
  // The content size goes back unconditionally because PrepareScroll sets it on each call; the
  // scroll goes back only when PrepareScroll reported setting one.
  void Restore(bool scrolled) const {
    ImGuiNextWindowData& next = GImGui->NextWindowData;
    // Clearing the bit before merging the saved one also restores absence: a request that was not
    // there before is not there afterwards.
    auto put = [&](ImGuiNextWindowDataFlags bit) { next.HasFlags = (next.HasFlags & ~bit) | (flags & bit); };
    put(ImGuiNextWindowDataFlags_HasContentSize);
    next.ContentSizeVal = content_size;
    if (scrolled) {
      put(ImGuiNextWindowDataFlags_HasScroll);
      next.ScrollVal = scroll;
    }
  }
};

// Starts from the row height and grows for labels with line breaks. With a 13 pixel font and
// padding 2, a two-line label needs 2 * 13 + 4 = 30 pixels against a row height of 17.
float HeaderHeight(DataTableRows& rows, int columns, float h) {
  const float pad = GImGui->Style.CellPadding.y;
  float height = h;
  for (int c = 1; c <= columns; ++c)
    if (const std::optional<std::string> label = rows.GivenLabel(c))
      height = std::max(height, ImGui::CalcTextSize(label->c_str(), nullptr, false).y + 2.0f * pad);
  return height;
}

// Sets up the scroll of the table's window; answers whether a scroll target was requested.
bool PrepareScroll(const DataTableFrame& frame, DataTableRows& rows, float h) {
  // Must be set before BeginTable opens the scrolling window, so that a scroll target set below is
  // measured against this frame's rows. The width of 0 leaves that axis to ImGui.
  ImGui::SetNextWindowContentSize(
      ImVec2(0.0f, static_cast<float>(frame.row_count) * h + HeaderHeight(rows, frame.columns, h)));
  // Negative means no target, since 0 is a real one: the top.
  float target = -1.0f;
  if (frame.scroll_to_row && std::isfinite(*frame.scroll_to_row)) {
    // Clamped in rows before it becomes pixels, so a huge request lands on the last row.
    const double last = std::max(frame.row_count - 1, 0);
    // With 50 rows of 17 pixels, a request for row 1e12 becomes row 49 and thus 833 pixels.
    target = static_cast<float>(std::clamp(*frame.scroll_to_row, 0.0, last) * h);
  }
  if (target < 0.0f) {
    // Rows gone since last frame: pull the view back so the last rows fill it.
    const ImGuiTable* last = ImGui::TableFindByID(ImGui::GetID(kTableId));
    // There is no table before the first frame, and a table that does not scroll has its outer
    // window as inner window, whose scroll belongs to the view.
    if (last != nullptr && last->InnerWindow != nullptr && last->InnerWindow != last->OuterWindow) {
      const ImGuiWindow* inner = last->InnerWindow;
      const int visible = static_cast<int>(std::ceil(inner->InnerRect.GetHeight() / h));
      // One row is taken off the visible count for the header. A 170 pixel view of 17 pixel rows
      // counts 10, so with 30 rows the furthest top is (30 - 9) * 17 = 357.
      const float top = static_cast<float>(std::max(0, frame.row_count - std::max(visible - 1, 1))) * h;
      if (inner->Scroll.y > top) target = top;
    }
  }
  if (target < 0.0f) return false;
  // A negative x leaves the horizontal scroll as it is.
  ImGui::SetNextWindowScroll(ImVec2(-1.0f, target));
  return true;
}

// Stands in for TableHeadersRow when a column is not left-aligned. TableHeader still does the
// interaction of each header, but its own text is made transparent and the label is drawn again at
// the aligned place.
void AlignedHeaderRow(const std::vector<DataTableColumn>& columns) {
  ImGuiContext& g = *GImGui;
  ImGuiTable* table = g.CurrentTable;
  // The column widths are final only once the layout is locked, and the header cells below depend
  // on them.
  if (!table->IsLayoutLocked) ImGui::TableUpdateLayout(table);
  const float hh = ImGui::TableGetHeaderRowHeight();
  ImGui::TableNextRow(ImGuiTableRowFlags_Headers, hh);
  const float y1 = ImGui::GetCursorScreenPos().y;
  if (table->HostSkipItems) return;
  const int n = static_cast<int>(columns.size());
  for (int c = 0; c < n; ++c) {
    if (!ImGui::TableSetColumnIndex(c) && c != table->HighlightColumnHeader) continue;
    ImGui::PushID(c);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    const char* label = columns[c].label.c_str();
    // Text from "##" on is part of the ID only, so "Size##3" is measured and drawn as "Size".
    const char* shownEnd = ImGui::FindRenderedTextEnd(label);
    const ImVec2 size = ImGui::CalcTextSize(label, shownEnd);
    const float factor = columns[c].align;
    if (factor > 0.0f) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
    ImGui::TableHeader(label);
    if (factor > 0.0f) {
      ImGui::PopStyleColor();
      if (!ImGui::GetCurrentWindow()->SkipItems) {
        // With 100 pixels available and a 40 pixel label, factor 1 starts 60 pixels in and factor
        // 0.5 starts at 30. A label wider than the cell starts at its left edge and ends in an
        // ellipsis.
        const ImVec2 from(p.x + factor * std::max(0.0f, avail - size.x), p.y);
        const ImVec2 to(p.x + avail, ImGui::GetItemRectMax().y);
        ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), from, to, p.x + avail, label, shownEnd, &size);
      }
    }
    ImGui::PopID();
  }
  const ImVec2 mouse = ImGui::GetMousePos();
  // The hovered column equals the column count when the pointer is right of the last column; a
  // right click there, at header height, opens the table's menu.
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && ImGui::TableGetHoveredColumn() == n && mouse.y >= y1 &&
      mouse.y < y1 + hh)
    ImGui::TableOpenContextMenu(n);
}

// The click target comes first and the text is laid over it, so the whole cell reacts and not just
// the glyphs.
void DrawCell(const DataTableFrame& frame, DataTableRows& rows, const DataTableColumn& column, const DataTableRow& row,
              const std::string& identity, int r, int c, int& result) {
  DataTableCell cell;
  rows.ReadCell(c, cell);
  const std::string display = DataTableDisplayText(cell.plain);
  if (frame.selectable) {
    // The ID comes from the row's key and not from its position, so the item's ImGui state follows
    // the row when rows are inserted or sorted.
    ImGui::PushID(identity.c_str());
    ImGui::PushID(c);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Width 0 fills the cell. With AllowDoubleClick the second press of a double click is reported
    // as well, so Clicked can run twice for one double click.
    if (ImGui::Selectable("##cell", row.selected, ImGuiSelectableFlags_AllowDoubleClick,
                          ImVec2(0.0f, ImGui::GetFontSize()))) {
      result = r;
      rows.Clicked(r);
    }
    // Back to the start of the cell; otherwise the text would land below the click target.
    ImGui::SetCursorScreenPos(at);
    ImGui::PopID();
    ImGui::PopID();
  }
  if (column.align > 0.0f) {
    float w = 0.0f;
    if (cell.segmented)
      for (const CellSegment& segment : cell.segments) w += ImGui::CalcTextSize(segment.text.c_str()).x;
    else
      w = ImGui::CalcTextSize(display.c_str()).x;
    // A text wider than the cell gets offset 0, so its beginning stays visible.
    const float offset = column.align * std::max(0.0f, ImGui::GetContentRegionAvail().x - w);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + offset);
  }
  if (!cell.segmented) {
    // The cell's own colour wins over the row's. Segments ignore both and use their own.
    const std::optional<ImVec4>& color = cell.color ? cell.color : row.color;
    if (color) ImGui::PushStyleColor(ImGuiCol_Text, *color);
    ImGui::TextUnformatted(display.c_str(), display.c_str() + display.size());
    if (color) ImGui::PopStyleColor();
  } else {
    // The group turns the segments into one item, which the hover test below then covers as a
    // whole.
    ImGui::BeginGroup();
    for (std::size_t i = 0; i < cell.segments.size(); ++i) {
      if (i > 0) ImGui::SameLine(0.0f, 0.0f);
      const CellSegment& segment = cell.segments[i];
      ImGui::PushStyleColor(ImGuiCol_Text, segment.color);
      ImGui::TextUnformatted(segment.text.c_str(), segment.text.c_str() + segment.text.size());
      ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
  }
  // The click target is still the active item during a double click, hence the flag. What gets
  // copied is the display form of the plain text, even for a segmented cell.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
      ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
    ImGui::SetClipboardText(display.c_str());
}

}  // namespace

int DrawDataTable(const DataTableFrame& frame, DataTableRows& rows) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float h = ImGui::GetFontSize() + 2.0f * style.CellPadding.y;
  const NextWindowRequests remembered = NextWindowRequests::Take();
  const bool scrolled = !frame.content_mode && PrepareScroll(frame, rows, h);
  const ImVec2 outer(std::min(frame.width, kDataTableMaxExtent),
                     frame.content_mode ? 0.0f : std::min(frame.height, kDataTableMaxExtent));
  // EndTable may only follow a BeginTable that returned true, so this path returns at once.
  if (!ImGui::BeginTable(kTableId, frame.columns, frame.content_mode ? kBaseFlags : kScrollFlags, outer, 0.0f)) {
    if (!frame.content_mode) remembered.Restore(scrolled);
    return 0;
  }
  std::vector<DataTableColumn> columns;
  columns.reserve(static_cast<std::size_t>(frame.columns));
  bool aligned = false;
  for (int c = 1; c <= frame.columns; ++c) {
    columns.push_back(rows.Column(c));
    const DataTableColumn& column = columns.back();
    ImGui::TableSetupColumn(column.label.c_str(),
                            column.stretch ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_WidthFixed,
                            column.initial_width, 0);
    aligned = aligned || column.align != 0.0f;
  }
  ImGui::TableSetupScrollFreeze(0, 1);
  if (aligned)
    AlignedHeaderRow(columns);
  else
    ImGui::TableHeadersRow();

  // Row numbers start at 1, which leaves 0 free to mean no click.
  int result = 0;
  ImGuiListClipper clipper;
  // The fixed height lets the clipper work out the visible range without measuring a row.
  clipper.Begin(frame.row_count, h);
  while (clipper.Step()) {
    // Runs once for each range the clipper yields. With first_row 20 and DisplayStart 5 it reports
    // index 25, while FetchRow is then asked for row 26.
    rows.FirstVisibleRow(frame.first_row + clipper.DisplayStart);
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      // The row is opened before the fetch, so a failed fetch still takes its height and the rows
      // below keep their places.
      ImGui::TableNextRow(ImGuiTableRowFlags_None, h);
      const int r = frame.first_row + i + 1;
      DataTableRow row;
      if (!rows.FetchRow(r, row)) continue;
      std::string identity;
      if (frame.selectable) {
        identity = DataTableRowIdentity(row.key);
        if (row.selected) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(ImGuiCol_Header));
      }
      for (int c = 1; c <= frame.columns; ++c)
        if (ImGui::TableSetColumnIndex(c - 1))
          DrawCell(frame, rows, columns[static_cast<std::size_t>(c - 1)], row, identity, r, c, result);
      // Pairs with a successful FetchRow only; a row that could not be fetched was skipped above.
      rows.ReleaseRow();
    }
  }
  clipper.End();
  ImGui::EndTable();
  return result;
}

}  // namespace drelk
