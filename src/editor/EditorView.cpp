// The editor view: one document's widget drawn in the caller's window each frame with the
// service's palette, fonts and options, its scroll queried afterwards; and a unified diff
// drawn in the editor's colours.
#include <algorithm>
#include <cmath>
#include <string>

#include "code/LanguageRules.h"
#include "code/Lexer.h"
#include "editor/EditorService.h"

#include "code/Analysis.h"
#include "editor/LanguageRegistry.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "ui/dock/DockTree.h"
#include "ui/InputMethod.h"
#include "ui/themes/ThemeService.h"

namespace drelk {
namespace {

constexpr std::size_t kDiffTextLimit = 1048576;
constexpr std::size_t kDiffViewLimit = 8;

void PushEditorFont(ImFont* base, float scale) {
  ImFont* font = base != nullptr ? base : ImGui::GetFont();
  const float nominal = base != nullptr ? base->LegacySize : ImGui::GetStyle().FontSizeBase;
  ImGui::PushFont(font, nominal * scale);
}

// Code-line spans by the shared lexer alone: comments by the language's markers, identifiers
// named by its keyword and type tables.
std::vector<HighlightSpan> LexerSpans(const LanguageRules& rules, std::string_view text) {
  std::vector<HighlightSpan> spans;
  uint64_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
      continue;
    }
    if (!rules.line_comment.empty() && MatchesAt(text, at, rules.line_comment)) {
      spans.push_back({at, text.size(), kTokenComment});
      break;
    }
    if (!rules.block_comment_start.empty() && MatchesAt(text, at, rules.block_comment_start)) {
      const std::size_t stop = rules.block_comment_stop.empty()
                                   ? std::string_view::npos
                                   : text.find(rules.block_comment_stop, at + rules.block_comment_start.size());
      const uint64_t end = stop == std::string_view::npos ? text.size() : stop + rules.block_comment_stop.size();
      spans.push_back({at, end, kTokenComment});
      at = end;
      continue;
    }
    TokenSpan token = LexToken(text, at, rules.lexer);
    if (token.end <= at) token.end = at + 1;
    int32_t kind = token.kind;
    if (kind == kTokenIdentifier) {
      const std::string word(text.substr(at, token.end - at));
      if (rules.keywords.count(word) != 0)
        kind = kTokenKeyword;
      else if (rules.builtin_types.count(word) != 0)
        kind = kTokenType;
    }
    if (kind != kTokenIdentifier && kind != kTokenPunctuation) spans.push_back({at, token.end, kind});
    at = token.end;
  }
  return spans;
}

// The side's code lines through the analysis, so a macro defined in the patch colours its later
// uses; the lexer alone when the analysis gives nothing (a text past its limits).
DiffTokenizer MakeDiffTokenizer(const LanguageRules& rules) {
  return [rules](std::string_view text) {
    const AnalysisResult result = Analyze(text, rules, [] { return false; }, 0, {});
    if (result.tokens.empty() && !text.empty()) return LexerSpans(rules, text);
    std::vector<HighlightSpan> spans;
    for (const TokenSpan& token : result.tokens) {
      if (token.kind != kTokenIdentifier && token.kind != kTokenPunctuation) spans.push_back({token.begin, token.end, token.kind});
    }
    return spans;
  };
}

}  // namespace

bool EditorService::Render(const std::string& id) {
  DocumentRecord* record = documents.FindById(id);
  if (record == nullptr) return false;
  // Background results enter before drawing; the tick may replace nothing but state.
  TickLanguageServices();
  CodeEditor& editor = *record->editor;
  ApplySemanticPalette(editor);
  editor.style_fonts = {nullptr, styleFonts[0], styleFonts[1], styleFonts[2]};
  editor.whitespace_mode = static_cast<int32_t>(whitespaceMode);
  editor.show_line_endings = showLineEndings;
  RefreshDerivedData(*record);
  if (DockTree* tree = DockTree::Current())
    if (const DockedWindow* tab = tree->FindWindowByContent(ImGui::GetCurrentWindow())) record->dockWindowId = tab->ID;
  PushEditorFont(baseFont, fontScale);
  editor.ime_preedit = ImeCompositionText();
  editor.ime_composing = ImeComposing();
  // The key press that moved the focus here must not also reach the editor.
  const bool focus = record->focusPending;
  if (focus) {
    ImGui::SetNextWindowFocus();
    record->focusPending = false;
  }
  editor.handle_keyboard = !focus;
  // The callback holds the identifier, never the record: a closed document finds nothing.
  editor.fold_provider = [this, id]() -> CodeEditor::FoldRegionSource {
    DocumentRecord* found = documents.FindById(id);
    if (found == nullptr) return {};
    UpdateFoldRegions(*found);  // none past the analysis limit
    return {&found->foldRegions, found->foldGeneration};
  };
  UpdateCaretHighlights(*record);
  editor.hover_text_provider = [this, id](int32_t line, int32_t index) { return HoverText(id, line, index); };
  const std::string title = "##" + id;
  editor.Draw(title.c_str());
  const ImGuiID item = ImGui::GetItemID();
  for (ImGuiWindow* child : ImGui::GetCurrentWindow()->DC.ChildWindows)
    if (child->ChildId == item) record->scrollWindowId = child->ID;
  editor.handle_keyboard = true;
  ClaimImeForFrame(editor.text_input_wanted);
  ImGui::PopFont();
  // Only the arrival of the focus counts (in the previous frame it was elsewhere, or this
  // editor was not drawn), so a document opened from elsewhere stays active while the window
  // of the previous one still holds the focus.
  const int frame = ImGui::GetFrameCount();
  bool arrived = false;
  if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows)) {
    arrived = record->drawnFocusedFrame < frame - 1;
    record->drawnFocusedFrame = frame;
  }
  // Focus that comes to the view's own window (its tab selected or brought forward) goes on to
  // the text; a click on something else the view draws keeps it there.
  ImGuiWindow* view = ImGui::GetCurrentWindow();
  const bool onView = GImGui->NavWindow == view;
  if (onView && record->viewFocusedFrame < frame - 1) {
    const bool clickedInside = ImGui::IsMouseHoveringRect(view->Rect().Min, view->Rect().Max, false) &&
                               (ImGui::IsMouseDown(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Left));
    if (!clickedInside) record->focusPending = true;
  }
  if (onView) record->viewFocusedFrame = frame;
  if (editor.text_changed) OnDocumentChanged(*record);
  const bool menu = editor.context_menu_requested;
  // Last: the activation event runs handlers that may close this very document.
  if (arrived && documents.ActiveId() != id) ActivateDocument(id);
  return menu;
}

ScrollState EditorService::ScrollPosition(const std::string& id, std::optional<float> fraction) {
  ScrollState state;
  const DocumentRecord* record = documents.FindById(id);
  if (record == nullptr || record->scrollWindowId == 0 || ImGui::GetCurrentContext() == nullptr) return state;
  ImGuiWindow* window = ImGui::FindWindowByID(record->scrollWindowId);
  if (window == nullptr || window->LastFrameActive != ImGui::GetFrameCount()) return state;
  state.maximum = std::max(0.0f, window->ScrollMax.y);
  if (state.maximum > 0.0f) state.fraction = std::clamp(window->Scroll.y / state.maximum, 0.0f, 1.0f);
  if (fraction && std::isfinite(*fraction) && state.maximum > 0.0f) {
    state.fraction = std::clamp(*fraction, 0.0f, 1.0f);
    ImGui::SetScrollY(window, state.fraction * state.maximum);
  }
  state.available = true;
  return state;
}

void EditorService::RenderDiffEditor(const std::string& patchText, const std::string& path, ImVec2 size,
                                     const DiffViewOptions& options) {
  const ImGuiID key = ImGui::GetID("diff-editor");
  if (diffViews.count(key) == 0 && diffViews.size() >= kDiffViewLimit) diffViews.clear();
  DiffView& view = diffViews[key];
  const LanguageRules* rules = languages != nullptr ? languages->FindRules(path) : nullptr;
  const uint64_t revision = languages != nullptr ? languages->revision : 0;
  DiffTokenizer tokenizer;
  if (rules != nullptr) tokenizer = MakeDiffTokenizer(*rules);
  const std::string text = patchText.substr(0, std::min(patchText.size(), kDiffTextLimit));
  view.Update(text, path, rules != nullptr ? &tokenizer : nullptr, revision);
  ApplySemanticPalette(diffEditor);
  std::array<ImFont*, kTokenKindCount> fonts{};
  ImFont* regular = baseFont != nullptr ? baseFont : ImGui::GetFont();
  for (int32_t kind = 0; kind < kTokenKindCount; ++kind) {
    uint8_t style = 0;
    if (themes != nullptr) style = themes->TokenStyle(std::string(TokenKindName(kind)));
    fonts[static_cast<std::size_t>(kind)] = style >= 1 && style <= 3 && styleFonts[style - 1] != nullptr
                                                ? styleFonts[style - 1]
                                                : regular;
  }
  PushEditorFont(baseFont, fontScale);
  view.Render(size, options, diffEditor.palette_base, fonts);
  ImGui::PopFont();
}

}  // namespace drelk
