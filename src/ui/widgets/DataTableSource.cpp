// The data table's reading of what a plug-in hands it: column records, the row count and row
// window checks, row identities, cell texts, and the warning set.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "base/Logger.h"
#include "ui/widgets/DataTable.h"

namespace drelk {

// Words that match nothing are not errors: the column stays fixed and left-aligned, as the
// record's defaults have it.
DataTableColumn MakeDataTableColumn(int index, const std::optional<std::string_view>& label,
                                    const std::optional<std::string_view>& sizing,
                                    const std::optional<std::string_view>& align, std::optional<double> width) {
  DataTableColumn column;
  column.label = label ? std::string(*label) : std::to_string(index);
  column.stretch = sizing && *sizing == "stretch";
  if (align && *align == "right")
    column.align = 1.0f;
  else if (align && *align == "center")
    column.align = 0.5f;
  // A width of -5 becomes 0 and 40000 becomes 32768; NaN or infinity keeps the default 0.
  if (width && std::isfinite(*width))
    column.initial_width = static_cast<float>(std::clamp(*width, 0.0, static_cast<double>(kDataTableMaxExtent)));
  return column;
}

DataTableColumn PlainDataTableColumn(int index, std::optional<std::string> label, float font_size) {
  DataTableColumn column;
  column.label = label ? std::move(*label) : std::to_string(index);
  // A 14 pixel font gives 168 pixels.
  column.initial_width = 12.0f * font_size;
  return column;
}

void DataTableWarnings::WarnOnce(const std::string& message) {
  // The size is tested before the insert, so the set stops growing at the cap; a duplicate is
  // recognised by the insert that adds nothing.
  if (seen_.size() >= kDataTableMaxWarnings || !seen_.insert(message).second) return;
  // The message may be a plug-in's error text: escaped, it cannot start a record of its own.
  LogWarn("data_table: " + EscapeLogText(message));
}

bool DataTableCountValid(double count) {
  // Accepts 3 and 3.0 alike but refuses 2.5, -1, NaN and infinity.
  return std::isfinite(count) && count >= 0.0 && count <= static_cast<double>(INT_MAX) && std::floor(count) == count;
}

int DataTableWindowValue(double value, int maximum) {
  // With maximum 10, 3.9 gives 3, 25 gives 10 and -0.5 gives 0. Large values are settled by
  // comparison, before the cast to int.
  const double floored = std::floor(value);
  if (floored <= 0.0) return 0;
  if (floored >= static_cast<double>(maximum)) return maximum;
  return static_cast<int>(floored);
}

std::string DataTableRowIdentity(const DataTableKey& key) {
  // The prefixes keep the text "5" and the number 5 apart.
  if (const auto* text = std::get_if<std::string>(&key)) return "s:" + *text;
  double number = std::get<double>(key);
  // The two zeros compare equal but differ in the sign bit, which the bit pattern below would
  // show.
  if (number == 0.0) number = 0.0;  // -0 and 0 are one key
  return "n:" + std::to_string(std::bit_cast<std::uint64_t>(number));
}

std::string DataTableSegmentText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return out;
}

std::string DataTableDisplayText(std::string_view plain) {
  // Each of the four characters becomes two visible ones, so the text stays on one line and a NUL
  // does not cut it short.
  std::string out;
  out.reserve(plain.size());
  for (const char c : plain) {
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace drelk
