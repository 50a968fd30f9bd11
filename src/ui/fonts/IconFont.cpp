/*
 * Maps icon names to code points read from tab-separated tables, and draws labels that begin with
 * an icon. IconFont::Load reads the main table and then an optional sibling table into one map,
 * which the lookups query. RenderTextEllipsisWithIcon works on the label alone: it recognises a
 * leading icon character, hands it to a painter and leaves the rest to ImGui.
 */
#include "ui/fonts/IconFont.h"

#include "platform/Utf8.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Logger.h"
#include "imgui_internal.h"

namespace drelk {
namespace {

// Has to match the icon block the font builder reserves; an icon outside it is drawn as ordinary
// text.
constexpr uint32_t kIconFirst = 0xEA00, kIconLast = 0xEDFF;

// A table is a small text file; only regular files are read, opened without blocking so a
// FIFO in its place cannot hang the start-up.
bool ReadTextFile(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  // The open descriptor is examined, not the path, so the file checked is the file read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Load passes the same string for both tables; without this the second read would append to the
  // first table's text.
  text.clear();
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

// The value as the C library's base-16 unsigned conversion reads it; false when it holds no
// number or the number needs more than 32 bits.
bool ParseHexValue(const std::string& valueText, uint32_t& value) {
  const char* start = valueText.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(start, &end, 16);
  // Text after the digits is ignored, so "EA60" followed by a carriage return still gives 0xEA60.
  if (end == start || errno == ERANGE || parsed > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

// "res/a.tsv" with "b.tsv" gives "res/b.tsv"; a path without a slash gives the bare name.
std::string SiblingPath(const std::string& path, const std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return name;
  return path.substr(0, slash + 1) + name;
}

}  // namespace

std::string EncodeUtf8(uint32_t cp) {
  std::string out;
  platform::AppendUtf8(out, cp);
  return out;
}

void IconFont::ReadTable(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    const std::size_t tab = line.find('\t');
    if (line.empty() || tab == std::string::npos || tab + 1 == line.size()) continue;
    uint32_t value = 0;
    if (!ParseHexValue(line.substr(tab + 1), value)) continue;
    // Later entries replace earlier ones, so the sibling table can override names of the main one.
    codePoints_[line.substr(0, tab)] = value;
  }
}

bool IconFont::Load(const std::string& path) {
  std::string text;
  if (!ReadTextFile(path, text)) {
    LogWarn("iconfont: mapping not found: " + path);
    return false;
  }
  // Cleared only after the main table was read, so a failed Load keeps the previous icons.
  codePoints_.clear();
  ReadTable(text);
  if (ReadTextFile(SiblingPath(path, "drelk-icons.tsv"), text)) ReadTable(text);
  LogInfo("iconfont: " + std::to_string(codePoints_.size()) + " icons <- " + path);
  return !codePoints_.empty();
}

bool IconFont::Has(const std::string& name) const { return codePoints_.count(name) != 0; }

// 0 stands for an unknown name, which Glyph turns into an empty string.
uint32_t IconFont::CodePoint(const std::string& name) const {
  auto it = codePoints_.find(name);
  return it == codePoints_.end() ? 0 : it->second;
}

std::string IconFont::Glyph(const std::string& name) const {
  const uint32_t cp = CodePoint(name);
  return cp == 0 ? std::string() : EncodeUtf8(cp);
}

void RenderTextEllipsisWithIcon(ImDrawList* drawList, const ImRect& tab, const ImVec2& posMin, const ImVec2& posMax,
                                float ellipsisMaxX, const char* text, const char* textEnd, const ImVec2* textSizeIfKnown,
                                IconGlyphPainter paintIcon) {
  if (!textEnd) textEnd = ImGui::FindRenderedTextEnd(text);
  unsigned int c = 0;
  const int n = text < textEnd ? ImTextCharFromUtf8(&c, text, textEnd) : 0;
  ImFontBaked* baked = ImGui::GetFontBaked();
  // The icon is split off only when a space follows it and the current font really has its glyph;
  // any other label goes to ImGui whole.
  const bool iconRule = n > 0 && c >= kIconFirst && c <= kIconLast && text + n < textEnd && text[n] == ' ' && baked &&
                        baked->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
  if (!iconRule) {
    ImGui::RenderTextEllipsis(drawList, posMin, posMax, ellipsisMaxX, text, textEnd, textSizeIfKnown);
    return;
  }
  const char* rest = text + n + 1;
  // w1 is the icon's advance and w2 adds the space. The rest starts at w2, so the label keeps its
  // usual layout even when no icon is painted.
  const float w1 = ImGui::CalcTextSize(text, text + n).x;
  const float w2 = ImGui::CalcTextSize(text, rest).x;

  if (posMax.x > posMin.x && paintIcon) {
    // Clipped to the text's width but the tab's full height, since the icon can be taller than the
    // line.
    drawList->PushClipRect(ImVec2(posMin.x, tab.Min.y), ImVec2(posMax.x, tab.Max.y), true);
    const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
    const float fontSize = ImGui::GetFontSize();
    // Icons are 16/13 of the text's point size, as round as the pixel grid allows.
    const float t = std::max(1.0f, std::round(fontSize / 1.33f * 1.2307693f));
    // At font size 17, t = round(15.73) = 16; a tab 15 high limits that to 13, leaving a pixel
    // above and below.
    const float size = std::max(1.0f, std::min(std::floor(tab.GetHeight() - 2.0f), t));
    float centerY = (tab.Min.y + tab.Max.y) * 0.5f;
    // Centres the icon on the capitals when the font has an H, since the middle of the tab can lie
    // off the text.
    if (const ImFontGlyph* h = baked->FindGlyphNoFallback(static_cast<ImWchar>('H')); h && h->Y0 < h->Y1)
      centerY = posMin.y + (h->Y0 + h->Y1) * 0.5f;
    paintIcon(drawList, text, text + n, ImVec2(posMin.x + w1 * 0.5f, centerY), size, color);
    drawList->PopClipRect();
  }

  const ImVec2 measured = textSizeIfKnown ? *textSizeIfKnown : ImGui::CalcTextSize(text, textEnd);
  // ImGui must get the size of the rest alone to decide on the ellipsis: 120 measured with w2 = 20
  // leaves 100.
  const ImVec2 restSize(std::max(measured.x - w2, 0.0f), measured.y);
  ImGui::RenderTextEllipsis(drawList, ImVec2(posMin.x + w2, posMin.y), posMax, ellipsisMaxX, rest, textEnd, &restSize);
}

}  // namespace drelk
