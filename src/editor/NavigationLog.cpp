// The symbol-navigation log: one "[symbol-navigation] " line per navigation step with the
// backend, the identifier at the caret and, for a failed or timed-out step, what the index
// could have offered. Also the index status object the highlight log embeds.
#include <filesystem>

#include "base/Logger.h"
#include "code/Analysis.h"
#include "code/Lexer.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"

namespace drelk {

namespace {

// Bounds the identifier copied into the log, in bytes: a 120-byte name is logged as its first 96
// bytes.
constexpr std::size_t kMaxLoggedIdentifier = 96;
// Caps the listed candidates, not their count: with 11 matches the record lists 8 and reports 11.
constexpr std::size_t kMaxCandidates = 8;
constexpr std::size_t kMaxListedIncludeDirectories = 64;
constexpr std::size_t kMaxIncludeNames = 256;

// The C-like and Lua lexers know no comments, so a word inside one would pass for an
// identifier at the caret.
std::string IdentifierAtOffset(const std::string& text, uint64_t caret, const LanguageRules* rules) {
  // Without rules the text is lexed as C-like and no comment is skipped, so a word inside a
  // comment can then be found.
  const int32_t lexer = rules ? rules->lexer : kLexerCLike;
  std::string found;
  uint64_t pos = 0;
  // Lexing runs from the start of the text because a token's kind depends on what precedes it. No
  // token is started past the caret or at kAnalysisLimitBytes and beyond.
  while (pos < text.size() && pos <= caret && pos < kAnalysisLimitBytes) {
    if (const uint64_t skipped = rules ? CommentEnd(text, pos, *rules) : pos; skipped > pos) {
      pos = skipped;
      continue;
    }
    const TokenSpan token = LexToken(text, pos, lexer);
    // A token that does not advance would keep the loop at the same position forever.
    if (token.end <= pos) break;
    // Both ends count as touching the caret. In "foo+bar" with the caret at 3, foo spans 0 to 3
    // and is found although the caret stands before the plus sign.
    if (token.kind == kTokenIdentifier && token.begin <= caret && token.end >= caret)
      found = text.substr(token.begin, std::min<uint64_t>(token.end - token.begin, kMaxLoggedIdentifier));
    pos = token.end;
  }
  return found;
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool IsExistingDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

}  // namespace

nlohmann::json IndexStatusJson(const IndexStatus& progress, const IndexSnapshot& snapshot) {
  nlohmann::json status = {{"ready", progress.ready},     {"scanning", progress.scanning},
                           {"limited", progress.limited}, {"files", progress.files},
                           {"symbols", progress.symbols}, {"skipped", progress.skipped},
                           {"errors", progress.errors},   {"revision", progress.revision}};
  // Set before the loop so that an index without issues logs an empty object rather than no key.
  status["issue_counts"] = nlohmann::json::object();
  for (const auto& [name, count] : snapshot.issue_counts) status["issue_counts"][name] = count;
  status["toolchain_discovery"] = snapshot.toolchain_discovery;
  nlohmann::json directories = nlohmann::json::array();
  for (const std::string& directory : snapshot.include_directories) {
    // The cap also bounds the disk checks, since each listed directory is tested for existence.
    if (directories.size() >= kMaxListedIncludeDirectories) break;
    directories.push_back({{"path", directory}, {"exists", IsExistingDirectory(directory)}});
  }
  status["include_directories"] = std::move(directories);
  // The full number goes beside the capped list: 100 directories give 64 entries and a count of
  // 100.
  status["include_directory_count"] = snapshot.include_directories.size();
  status["configured_include_directory_count"] = snapshot.configured_include_directory_count;
  nlohmann::json samples = nlohmann::json::array();
  for (const IndexIssue& issue : snapshot.issue_samples)
    samples.push_back({{"file", issue.file}, {"include", issue.include}, {"reason", issue.reason}});
  status["issue_samples"] = std::move(samples);
  return status;
}

nlohmann::json EditorService::SymbolNavigationRecord(const std::string& action, const std::string& state,
                                                     const std::string& message) {
  DocumentRecord* record = ActiveDocument();
  // Just these two states pay for scanning the includes and walking the symbols of the index.
  const bool detailed = state == "timeout" || state == "failed";
  nlohmann::json line = {{"build", std::string(__DATE__) + " " + __TIME__},
                         {"action", action},
                         {"state", state},
                         {"message", message},
                         {"backend", record && record->language.clangdManaged ? "clangd" : "basic"},
                         {"workspace", workspaceRoot},
                         {"file", record ? record->path : std::string()}};
  // One snapshot is held throughout, so readiness, candidates and include directories describe the
  // same index even if a newer one is published meanwhile.
  const std::shared_ptr<const IndexSnapshot> snapshot = workspaceIndex->Snapshot();
  if (record) {
    // The cursor counts lines and columns from 0, the log from 1.
    line["line"] = record->editor->cursor.line + 1;
    line["column"] = record->editor->CursorPos().column + 1;
    line["analysis_ready"] = AnalysisReady(*record, snapshot);
    line["analysis_limited"] = record->language.analysis.limited;
    // For a document over the analysis limit the text is not lexed, and the keys from "symbol" to
    // "lookup_stage" are absent.
    if (!record->language.analysisLimited) {
      const std::string text = DocumentText(record->id);
      const LanguageRules* rules = languages ? languages->FindRules(LanguageLookupKey(*record)) : nullptr;
      const std::string identifier = IdentifierAtOffset(text, CaretOffset(*record), rules);
      line["symbol"] = identifier;
      if (detailed) {
        std::vector<std::string> includes = ScanIncludes(text);
        if (includes.size() > kMaxIncludeNames) includes.resize(kMaxIncludeNames);
        line["direct_includes"] = includes;
        nlohmann::json candidates = nlohmann::json::array();
        uint64_t count = 0;
        // With no identifier there is nothing to compare, so the walk is skipped and the count
        // stays 0.
        if (!identifier.empty())
          for (const auto& [key, file] : snapshot->files) {
            if (!file) continue;
            for (std::size_t k = 0; k < file->symbols.size(); ++k) {
              const SymbolView symbol = file->symbols.View(k);
              if (symbol.name != identifier) continue;
              // The count rises for every match, also once the list is full.
              if (++count <= kMaxCandidates)
                candidates.push_back({{"file", key},
                                      {"qualified_name", std::string(symbol.qualified_name)},
                                      {"kind", std::string(TokenKindName(symbol.kind))},
                                      {"signature", std::string(symbol.signature)},
                                      {"min_args", symbol.min_args},
                                      {"max_args", symbol.max_args},
                                      {"file_limited", file->limited}});
            }
          }
        line["indexed_candidates"] = std::move(candidates);
        line["indexed_candidate_count"] = count;
        // Tells three failures apart: no word at the caret, a word the index knows but the step
        // did not resolve, and a word without any indexed symbol of that name.
        line["lookup_stage"] = identifier.empty() ? "no_identifier_at_caret"
                               : count > 0        ? "indexed_but_not_resolved"
                                                  : "no_indexed_declaration";
      }
    }
  }
  // Stands outside the document branch, so a failed step without an active document still logs the
  // index state.
  if (detailed) line["index"] = IndexStatusJson(workspaceIndex->Status(), *snapshot);
  return line;
}

void EditorService::LogSymbolNavigation(const std::string& action, const std::string& state,
                                        const std::string& message) {
  // Indent -1 keeps the record on one line. Paths and messages may hold invalid UTF-8, on which
  // dump would throw by default; the replace handler writes a replacement character instead.
  LogInfo("[symbol-navigation] " +
          SymbolNavigationRecord(action, state, message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace drelk
