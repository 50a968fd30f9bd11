// The highlight diagnostics log: with "editor.highlightLog" "on", how the active document is
// coloured (backend, revisions, palette, the classes shown for identifiers near the caret),
// written only when one of the inputs changed and at most every 500 ms.
#include "base/Logger.h"
#include "code/Lexer.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "services/SettingsStore.h"

namespace drelk {

namespace {

// Counted in nanoseconds, so languageClock() has to deliver nanoseconds too; 500000000 is half a
// second.
constexpr int64_t kHighlightLogSpacingNs = 500000000;
// Sampling lexes from the first byte of the text, so this bounds its cost: a caret beyond the
// first MiB yields no token samples.
constexpr uint64_t kTokenScanLimit = 1048576;
constexpr int kMaxTokenSamples = 32;
constexpr std::size_t kMaxTokenBytes = 96;

// Unpacks a palette entry lowest byte first: 0xff8040c0 becomes [192, 64, 128, 255]. The index is
// used unchecked, so a caller has to rule out kNoPaletteIndex beforehand.
nlohmann::json Rgba(const CodeEditor& editor, int32_t index) {
  const uint32_t colour = editor.palette_base[static_cast<std::size_t>(index)];
  return nlohmann::json::array({colour & 0xff, (colour >> 8) & 0xff, (colour >> 16) & 0xff, (colour >> 24) & 0xff});
}

// Bytes that are not valid UTF-8 come out as the replacement character. With the library's default
// handling dump() would throw on them, and a token cut at kMaxTokenBytes can end in the middle of
// a character.
std::string DumpLenient(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Packs the inputs of the colouring into one JSON array whose text is compared from tick to tick.
// The order matters: WriteHighlightLog parses the array again and reads `ready` from position 4,
// so new inputs belong at the end.
std::string EditorService::HighlightLogSignature(DocumentRecord& record) {
  const DocumentLanguageState& state = record.language;
  const CodeEditor& editor = *record.editor;
  const LanguageRules* rules = languages ? languages->FindRules(LanguageLookupKey(record)) : nullptr;
  const std::shared_ptr<const IndexSnapshot> snapshot = workspaceIndex->Snapshot();
  const uint64_t revision = editor.text_revision;
  const bool ready = AnalysisReady(record, snapshot);
  uint64_t paletteHash = 0;
  // The multiplication makes the hash depend on order: entries 1, 2 give 133, while 2, 1 give 263.
  // Overflow wraps, which does no harm for a comparison.
  for (const uint32_t entry : editor.palette_base) paletteHash = paletteHash * 131 + entry;
  return nlohmann::json::array({revision, state.completedRevision, state.languageRevision,
                                languages ? languages->revision : 0, ready, state.analysis.limited,
                                state.clangdManaged ? clangd.statusText : std::string("Basic analysis"),
                                editor.cursor.line, paletteHash, snapshot->revision, workspaceIndex->Status().ready,
                                editor.colouring_enabled, rules ? rules->lexer : -1})
      .dump();
}

// Returns true when a set of lines was written. The tests run from cheap to costly, and the
// signature is stored once all of them have passed.
bool EditorService::WriteHighlightLog(DocumentRecord& record) {
  DocumentLanguageState& state = record.language;
  if (!settings || GetString(*settings, "editor.highlightLog", "off") != "on") {
    // Forgetting the signature lets the log start at once when the setting is turned on again,
    // since the spacing test below applies to a non-empty signature.
    state.highlightLogSignature.clear();
    return false;
  }
  if (state.analysisLimited) return false;
  const std::string signature = HighlightLogSignature(record);
  const int64_t now = languageClock();
  if (signature == state.highlightLogSignature) return false;
  // A change that comes too early is postponed, not lost, because the stored signature stays the
  // old one. After a write at 0 ms, a change at 200 ms is turned away and a tick at 500 ms or
  // later writes the state of that moment.
  if (!state.highlightLogSignature.empty() && now - state.highlightLogAt < kHighlightLogSpacingNs) return false;
  state.highlightLogSignature = signature;
  state.highlightLogAt = now;

  const CodeEditor& editor = *record.editor;
  const std::string& text = SnapshotText(record);
  const std::vector<uint64_t>& starts = SnapshotLineStarts(record);
  const LanguageRules* rules = languages ? languages->FindRules(LanguageLookupKey(record)) : nullptr;
  const std::shared_ptr<const IndexSnapshot> snapshot = workspaceIndex->Snapshot();
  const IndexStatus progress = workspaceIndex->Status();
  const uint64_t revision = editor.text_revision;
  const int32_t caretLine = std::max(0, editor.cursor.line);

  nlohmann::json roles = nlohmann::json::object();
  // Tallies the spans by kind name; value(name, 0) supplies the zero for a kind met for the first
  // time.
  for (const TokenSpan& span : state.analysis.tokens) {
    const std::string name(TokenKindName(span.kind));
    roles[name] = roles.value(name, 0) + 1;
  }
  // Negative revisions mean that nothing was submitted or completed yet and are logged as null.
  // `ready` is taken out of the signature, so the line shows the very value that triggered it.
  nlohmann::json line = {
      {"backend", state.clangdManaged ? "clangd" : "basic"},
      {"build", std::string(__DATE__) + " " + __TIME__},
      {"bytes", text.size()},
      {"caret_line", caretLine + 1},
      {"colorizer", editor.colouring_enabled},
      {"completed", state.completedRevision < 0 ? nlohmann::json(nullptr) : nlohmann::json(state.completedRevision)},
      {"configured_backend", clangd.enabled ? "clangd" : "basic"},
      {"file", record.path},
      {"index", IndexStatusJson(progress, *snapshot)},
      {"index_files", snapshot->files.size()},
      {"language", editor.language.name},
      {"language_revision", state.languageRevision},
      {"lexer", rules ? rules->lexer : -1},
      {"limited", state.analysis.limited},
      {"platform", "linux"},
      {"ready", nlohmann::json::parse(signature)[4]},
      {"registered_language_revision", languages ? languages->revision : 0},
      {"revision", revision},
      {"roles", std::move(roles)},
      {"spans", state.analysis.tokens.size()},
      {"status", state.clangdManaged ? clangd.statusText : std::string("Basic analysis")},
      {"submitted", state.submittedRevision < 0 ? nlohmann::json(nullptr) : nlohmann::json(state.submittedRevision)},
      {"symbols", state.analysis.symbols.size()},
      {"workspace", workspaceRoot}};
  if (state.clangdManaged) {
    line["executable"] = clangd.config.executable;
    // Parsed with exceptions off: text that is not JSON gives a discarded value, which fails
    // is_array() and leaves the directory out of the line.
    const nlohmann::json fingerprint = nlohmann::json::parse(clangd.fingerprint, nullptr, false);
    if (fingerprint.is_array() && fingerprint.size() >= 3) line["compile_commands_dir"] = fingerprint[2];
  }
  LogInfo("[highlight] " + DumpLenient(line));

  // Entry 0 is the default colour. The loop includes kTokenTemplateParam, so a kind numbered above
  // it would be missing here and in the role search below.
  nlohmann::json palette = {{"default", Rgba(editor, 0)}};
  for (int32_t kind = 0; kind <= kTokenTemplateParam; ++kind)
    palette[std::string(TokenKindName(kind))] = Rgba(editor, PaletteIndexOfKind(kind));
  LogInfo("[highlight] palette_rgba=" + palette.dump());

  const uint64_t windowBegin = starts[static_cast<std::size_t>(std::max(caretLine - 2, 0)) < starts.size()
                                          ? static_cast<std::size_t>(std::max(caretLine - 2, 0))
                                          : starts.size() - 1];
  const std::size_t endLine = static_cast<std::size_t>(caretLine) + 3;
  const uint64_t windowEnd = endLine < starts.size() ? starts[endLine] : text.size();
  const uint64_t limit = std::min(windowEnd, kTokenScanLimit);
  const int32_t lexer = rules ? rules->lexer : kLexerCLike;
  uint64_t offset = 0;
  int samples = 0;
  bool stalled = false;
  // Starts at byte 0 and not at the window, because the lexer needs real token boundaries and the
  // window's first byte may lie inside a longer token. Tokens before the window are lexed but not
  // sampled.
  while (offset < limit && samples < kMaxTokenSamples) {
    const TokenSpan token = LexToken(text, offset, lexer);
    // A token that does not advance would keep the loop at the same offset for good.
    if (token.end <= offset) {
      stalled = true;
      break;
    }
    if (token.kind == kTokenIdentifier && token.begin >= windowBegin) {
      // The last line start at or before the token: with starts 0, 10, 25 and a token at 12,
      // upper_bound finds 25 at index 2, so the line is 1 and the column 2. Both count from 0 here
      // and from 1 in the log.
      const auto lineIndex = static_cast<std::size_t>(
          std::upper_bound(starts.begin(), starts.end(), token.begin) - starts.begin() - 1);
      const uint64_t column = token.begin - starts[lineIndex];
      const int32_t installed = editor.AnalysisIndexAt(static_cast<int32_t>(lineIndex), static_cast<int32_t>(column));
      std::string role = "none";
      // Translates the installed palette index back to a kind. Where kinds share an index the
      // lowest one is named, and without a match the role stays "none".
      for (int32_t kind = 0; kind <= kTokenTemplateParam; ++kind)
        if (PaletteIndexOfKind(kind) == installed) {
          role = std::string(TokenKindName(kind));
          break;
        }
      nlohmann::json sample = {
          {"line", lineIndex + 1},
          {"byte_column", column + 1},
          {"token", text.substr(token.begin, std::min<uint64_t>(token.end - token.begin, kMaxTokenBytes))},
          {"installed_role", role}};
      if (installed != kNoPaletteIndex) sample["rgba"] = Rgba(editor, installed);
      LogInfo("[highlight] token " + DumpLenient(sample));
      ++samples;
    }
    offset = token.end;
  }
  // Reaching the sample count or the scan limit leaves the offset short of the window's end, so
  // one comparison covers both.
  if (stalled || offset < windowEnd)
    LogInfo("[highlight] token sample truncated (32 identifiers / 1 MiB scan limit)");
  return true;
}

}  // namespace drelk
