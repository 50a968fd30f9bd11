// Drawing of fenced code blocks. The tokens are walked once with an index shared by all lines,
// so a token that runs over several lines (a block comment) colours each of them.
#include "ui/markdown/CodeBlock.h"

#include <algorithm>
#include <cmath>

#include "imgui_internal.h"
#include "ui/markdown/CodeColouring.h"
#include "ui/markdown/MarkdownStyle.h"
#include "ui/markdown/TextSelection.h"

namespace drelk::markdown {

// Each call continues from `line.drawn` and `line.penX` and moves both on. A call whose `end` is
// not past what is drawn does nothing, so the caller can ask for the text before a token without
// checking that there is any.
void DrawCodeSegment(CodeLineContext& line, std::size_t end, const std::string& kind) {
  if (end <= line.drawn) return;
  const std::size_t stop = std::min(end, line.bytes.size());
  const std::string_view piece = line.bytes.substr(line.drawn, stop - line.drawn);
  const MarkdownStyle& style = *line.style;
  ImU32 colour = style.code_color;
  ImFont* font = ImGui::GetFont();
  if (style.code_highlighter != nullptr) {
    colour = style.code_highlighter->SpanColour(kind, style.code_color);
    font = style.code_highlighter->SpanFont(kind, font, line.fontSize, piece);
  }
  const ImVec2 position(line.penX, line.start.y + static_cast<float>(line.index) * line.lineAdvance);
  // Recording does not depend on `line.visible` as drawing does, so the selectable text stays
  // complete when the child is clipped away.
  if (line.selectable != nullptr)
    line.selectable->RecordLine(piece.data(), piece.size(), position, font, line.fontSize, line.lineAdvance, {},
                                colour);
  if (line.visible)
    ImGui::GetWindowDrawList()->AddText(font, line.fontSize, position, colour, piece.data(),
                                        piece.data() + piece.size());
  // The advance is measured in the piece's own font, so a token in a wider face pushes the rest of
  // the line along.
  line.penX += font->CalcTextSizeA(line.fontSize, FLT_MAX, 0.0f, piece.data(), piece.data() + piece.size()).x;
  line.drawn = end;
}

std::string DrawCodeBlock(const std::vector<std::string_view>& lines, int number, ImFont* codeFont, const MarkdownStyle& style,
                   float rightEdge, SelectableText* selectable, const std::string& language) {
  // Size 0 keeps the current size and changes only the face. The push comes before the measuring
  // below, which reads the current font.
  if (codeFont != nullptr) ImGui::PushFont(codeFont, 0.0f);
  std::string code;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) code += '\n';
    code.append(lines[i]);
  }
  // For text with line feeds this is the width of the widest line.
  const float textWidth = ImGui::CalcTextSize(code.data(), code.data() + code.size()).x;
  const float fontSize = ImGui::GetFontSize();
  const float advance = std::ceil(style.code_line_height * fontSize);
  const ImVec2 padding(std::floor(style.code_padding.x * fontSize), std::floor(style.code_padding.y * fontSize));
  const float radius = std::floor(style.code_rounding * fontSize);

  ImGui::PushStyleColor(ImGuiCol_ChildBg, style.code_bg_color);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, radius);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, advance - fontSize));
  const float boxWidth = std::max(rightEdge - ImGui::GetCursorScreenPos().x, 1.0f);
  // Room for the horizontal bar is added only when the text overflows: with a box of 300, padding
  // of 10 and text of 290, 310 does not fit. Without it the bar would take its height from the
  // rows.
  const float scrollbar = boxWidth < 2.0f * padding.x + textWidth ? ImGui::GetStyle().ScrollbarSize : 0.0f;
  const ImGuiStyle& s = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, s.Colors[ImGuiCol_FrameBg]);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, s.Colors[ImGuiCol_Button]);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, s.Colors[ImGuiCol_ButtonHovered]);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, s.Colors[ImGuiCol_ButtonActive]);
  const std::string childName = "code-" + std::to_string(number);
  // An empty block still gets a box one row high.
  const float rows = static_cast<float>(std::max<std::size_t>(lines.size(), 1));
  const float boxHeight = scrollbar + rows * advance + 2.0f * padding.y;
  const bool visible = ImGui::BeginChild(childName.c_str(), ImVec2(boxWidth, boxHeight),
                                         ImGuiChildFlags_AlwaysUseWindowPadding, ImGuiWindowFlags_HorizontalScrollbar);
  if (selectable != nullptr) selectable->BeginBlock();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  static const std::vector<HighlightSpan> kNoTokens;
  // Token offsets count bytes of `code`, line feeds included. The reference lasts until the next
  // Highlight call; the loop below calls only SpanColour and SpanFont.
  const std::vector<HighlightSpan>& tokens =
      style.code_highlighter != nullptr ? style.code_highlighter->Highlight(language, code) : kNoTokens;
  std::size_t j = 0;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (selectable != nullptr && !selectable->plain.empty()) selectable->plain += '\n';
    CodeLineContext line;
    line.index = i;
    line.bytes = lines[i];
    line.penX = start.x;
    line.start = start;
    line.lineAdvance = advance;
    line.fontSize = fontSize;
    line.visible = visible;
    line.style = &style;
    line.selectable = selectable;
    const std::size_t n = lines[i].size();
    while (j < tokens.size() && tokens[j].end <= lineStart) ++j;
    // `j` passes only tokens that end before this line, while `k` starts afresh from it, so a
    // token reaching into the next line is met again there. With lines "ab" and "cd" and a token
    // 0..5, the second line starts at 3 and the token covers its bytes 0 to 2.
    for (std::size_t k = j; k < tokens.size() && tokens[k].start < lineStart + n; ++k) {
      const std::size_t from = tokens[k].start > lineStart ? tokens[k].start - lineStart : 0;
      DrawCodeSegment(line, from, "default");
      DrawCodeSegment(line, std::min<std::size_t>(tokens[k].end - lineStart, n), tokens[k].kind);
    }
    DrawCodeSegment(line, n, "default");
    // The extra byte is the line feed that joined the lines in `code`.
    lineStart += n + 1;
  }
  // Reserves the content size that the child scrolls over. The last row has no spacing below it: 3
  // rows with an advance of 20 and a font of 14 give 60 - 6 = 54.
  if (visible) ImGui::Dummy(ImVec2(textWidth, rows * advance - (advance - fontSize)));
  // EndChild is due even when BeginChild returned false; the pops match the three style variables
  // and five colours pushed above.
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(5);
  if (codeFont != nullptr) ImGui::PopFont();
  return code;
}

}  // namespace drelk::markdown
