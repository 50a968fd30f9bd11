// Selection state per ImGui context, the selectable-text record and link activation.
#include "ui/markdown/TextSelection.h"

#include <map>
#include <mutex>

#include "imgui_internal.h"
#include "platform/UrlOpener.h"

namespace drelk::markdown {

namespace {

// The map is allocated once and never freed, so a context shut down during process exit can still
// erase its entry. Map nodes don't move, so a reference to one context's selection survives
// insertions for others.
std::map<ImGuiContext*, TextSelection>& Selections() {
  static std::map<ImGuiContext*, TextSelection>* selections = new std::map<ImGuiContext*, TextSelection>();
  return *selections;
}

// Runs as the context's shutdown hook, so a later context created at the same address doesn't
// inherit the old selection.
void EraseSelection(ImGuiContext* context, ImGuiContextHook*) { Selections().erase(context); }

// Only `text` is folded, and only its ASCII capitals, so `prefix` must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

TextSelection& GetTextSelection() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  auto& selections = Selections();
  auto found = selections.find(context);
  if (found != selections.end()) return found->second;
  TextSelection& created = selections[context];
  // ImGui copies the hook, so a local is enough. It is added only when the entry is created, which
  // keeps it to one per context.
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = &EraseSelection;
  ImGui::AddContextHook(context, &hook);
  return created;
}

void ResetTextSelection(TextSelection& selection) { selection = TextSelection(); }

// Splits each draw list once, however many blocks share it, and leaves drawing on channel 1.
// Channel 0 stays free for what must lie beneath the text; MergeLayers joins the two again.
void SelectableText::BeginBlock() {
  ImDrawList* list = ImGui::GetWindowDrawList();
  for (const auto& layer : layers)
    if (layer->drawList == list) return;
  auto layer = std::make_unique<SelectableLayer>();
  layer->drawList = list;
  layer->splitter.Split(list, 2);
  layer->splitter.SetCurrentChannel(list, 1);
  layers.push_back(std::move(layer));
}

void SelectableText::RecordLine(const char* text, std::size_t length, ImVec2 position, ImFont* font, float size,
                                float height, const std::string& link, ImU32 colour) {
  const float width = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text, text + length).x;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  SelectableLine line;
  // The offset is taken before the text is appended at the end: with "ab" already in `plain`, a
  // line "cde" gets offset 2 and length 3. Separators added between lines are therefore counted
  // too.
  line.offset = plain.size();
  line.length = length;
  line.box = ImVec4(position.x, position.y, position.x + width, position.y + height);
  line.clip = window->DrawList->_ClipRectStack.Size > 0 ? window->DrawList->_ClipRectStack.back()
                                                        : window->DrawList->_CmdHeader.ClipRect;
  line.font = font;
  line.size = size;
  line.window = window;
  line.drawList = window->DrawList;
  line.link = link;
  line.redraw = redraw;
  // A zero colour stands for the current text colour, resolved now while the style in force is
  // still the one being drawn with.
  line.colour = colour != 0 ? colour : ImGui::GetColorU32(ImGuiCol_Text);
  lines.push_back(std::move(line));
  plain.append(text, length);
}

// The draw lists must still be alive here. Clearing the layers lets a later BeginBlock split the
// same list again.
void SelectableText::MergeLayers() {
  for (const auto& layer : layers) layer->splitter.Merge(layer->drawList);
  layers.clear();
}

// Never returns 0, even at or past the end, so a loop stepping by the result always advances.
std::size_t Utf8CharLength(const char* text, std::size_t length, std::size_t offset) {
  if (offset >= length) return 1;
  unsigned int c = 0;
  const int taken = ImTextCharFromUtf8(&c, text + offset, text + length);
  return taken > 0 ? static_cast<std::size_t>(taken) : 1;
}

bool IsOpenableUrl(const std::string& target) {
  return (target.size() >= 9 && StartsWithNoCase(target, "https://")) ||
         (target.size() >= 8 && (StartsWithNoCase(target, "http://") || StartsWithNoCase(target, "mailto:")));
}

// The callback sees every target first, even an empty one or another scheme, and returning true
// ends the matter. Otherwise only targets passing the checks below reach the shell.
void OpenMarkdownLink(const std::function<bool(const std::string&)>& onLink, const std::string& target) {
  if (onLink && onLink(target)) return;
  if (target.empty() || !IsOpenableUrl(target)) return;
  // A quote, a blank or a line break would let the target be read as more than one argument.
  if (target.find_first_of("\"' \t\n\r") != std::string::npos) return;
  platform::OpenUrlWithShell(target);
}

}  // namespace drelk::markdown
