// The per-frame language side of the editor: which backend serves each document, clangd's
// copy of every C and C++ document, its semantic results, the syntax worker's requests and
// results, index updates, and the restart of it all when the workspace folders change.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "base/Logger.h"
#include "code/Analysis.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"

namespace drelk {
namespace {

// 150 ms without an edit, in nanoseconds like languageClock().
constexpr int64_t kSyntaxQuietNs = 150000000;

std::string LowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// The language mode must be "auto" or the file's own extension with its dot, so a ".h" file
// switched to ".lua" is left to the syntax worker. Documents without a path do not qualify.
bool IsClangdCandidate(const DocumentRecord& record) {
  if (record.path.empty()) return false;
  const std::string extension = LowerExtension(record.path);
  if (record.languageMode != "auto" && record.languageMode != extension) return false;
  static const char* const kExtensions[] = {".c", ".h", ".cc", ".hh", ".cpp", ".cxx", ".hpp", ".hxx"};
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&extension](const char* known) { return extension == known; });
}

void ClearHover(CodeEditor& widget) {
  widget.hover_text.clear();
  widget.hover_started = -1.0;
}

// Clears the record and the widget together; -1 matches no text revision, so the document counts
// as not analysed.
void DropAnalysis(DocumentLanguageState& state, CodeEditor& widget) {
  state.completedRevision = -1;
  state.analysis = {};
  widget.analysis_revision = -1;
}

}  // namespace

// Only stores the settings. The next UpdateLanguageServices hands them to clangd.
void EditorService::SetCompilerConfiguration(ClangdSession::Config config, bool useClangd) {
  compilerConfiguration = {std::move(config), useClangd};
}

// Closes the document in the session while the flag still says it is open there. Resetting the
// sent revision makes a later tick send the whole text again if the document is still a candidate.
void EditorService::WithdrawFromClangd(const std::string& id) {
  DocumentRecord* record = documents.FindById(id);
  if (record && record->language.clangdManaged) {
    if (ClangdSession* session = clangd.Session()) session->CloseDocument(id);
    record->language.clangdManaged = false;
    record->language.clangdSentRevision = -1;
  }
}

// The worker is shared, so this cancels whatever it is running, whichever document that is for.
// The revision markers are left to the caller.
void EditorService::ResetDocumentAnalysis(DocumentRecord& record) {
  record.language.analysis = {};
  syntaxWorker.Cancel();
  ClearHover(*record.editor);
}

// One frame of language work, in a fixed order: languages and edits are brought up to date first,
// then finished results are taken in, then new work is submitted, and held colours are released
// last. Returns whether anything visible may have changed.
bool EditorService::TickLanguageServices() {
  const int64_t now = languageClock();
  // Documents opened before a plug-in registered their language (the restored ones above all)
  // take it up now, whether shown, active or not; clangd gets them again under the new rules.
  if (languages && languages->revision != documentsLanguageRevision) {
    documentsLanguageRevision = languages->revision;
    for (auto& record : documents) {
      if (record->language.languageRevision == languages->revision) continue;
      ResolveDocumentLanguage(*record);
      record->language.clangdSentRevision = -1;
    }
  }
  for (auto& record : documents)
    record->language.editTracker.TrackEdit(static_cast<int64_t>(record->editor->text_revision), now);
  bool changed = UpdateLanguageServices();
  RefreshIncludeSettings();
  // One snapshot serves the steps up to the scheduling, so a syntax result is judged against the
  // same index that new requests are given.
  std::shared_ptr<const IndexSnapshot> current = workspaceIndex->Snapshot();
  // The call stands to the left of || on purpose: the other way round, an earlier change would
  // skip it. The same holds for the similar lines below.
  changed = DrainReferenceResults(current) || changed;
  changed = PublishIndexUpdates(current) || changed;
  // Before scheduling, so that a result just applied marks its revision as completed and the same
  // text is not submitted again.
  changed = ApplySyntaxResult(current) || changed;
  try {
    ScheduleSyntaxAnalysis(current);
  } catch (const std::system_error& error) {
    // The request stays unsubmitted (its revision not marked), so a later frame tries again.
    if (!syntaxStartFailureLogged) LogError(std::string("Syntax analysis could not start: ") + error.what());
    // A failure that persists would otherwise be logged again on each try.
    syntaxStartFailureLogged = true;
  }
  changed = PollBasicNavigation() || changed;
  if (DocumentRecord* active = ActiveDocument()) WriteHighlightLog(*active);
  // Fetched anew, since the index may have published another snapshot during the steps above.
  current = workspaceIndex->Snapshot();
  for (auto& record : documents)
    changed = record->language.editTracker.ReleaseHeld(*record->editor, AnalysisReady(*record, current), now) || changed;
  return changed;
}

// Brings the clangd side up to date: settings and process state first, then the changed documents
// are sent, then tokens and replies are collected. Documents have to be sent before results are
// taken, as that step decides which ones clangd manages.
bool EditorService::UpdateLanguageServices() {
  int64_t now = languageClock();
  clangd.Configure(compilerConfiguration.config, compilerConfiguration.useClangd);
  const ClangdSyncFlags flags = clangd.Sync(workspaceRoot, now);
  // Nothing can be sent or received during a restart, so the analyses are dropped and the rest
  // waits for a later tick.
  if (flags.restarting) {
    for (auto& record : documents) DropAnalysis(record->language, *record->editor);
    return true;
  }
  bool changed = false;
  // The new session knows none of the old requests or documents. Request ids go back to 0, and
  // with the sent revision at -1 the loop below opens each candidate afresh.
  if (flags.restarted) {
    clangdRequests.clear();
    definitionRequest = 0;
    clangdNavigationStatus.clear();
    referencesRequest = 0;
    referencesRequestId = 0;
    CancelReferenceSearch();
    renameRequest = 0;
    renameForReferences = 0;
    renameNewName.clear();
    renameReply.reset();
    for (auto& record : documents) {
      DocumentLanguageState& state = record->language;
      state.highlightChangeCount = kNoChangeCount;
      state.hoverChangeCount = kNoChangeCount;
      state.highlightRanges.clear();
      state.hoverText.clear();
      ClearHover(*record->editor);
      record->editor->ClearBackgroundHighlights();
      state.clangdManaged = false;
      state.clangdSentRevision = -1;
      state.submittedRevision = -1;
      DropAnalysis(state, *record->editor);
    }
    syntaxWorker.Cancel();
    changed = true;
  }
  // Managed documents return to the syntax worker; clearing the submitted revision lets
  // ScheduleSyntaxAnalysis take them. Unlike DropAnalysis this leaves the widget's analysis
  // revision alone.
  if (flags.failed) {
    for (auto& record : documents) {
      DocumentLanguageState& state = record->language;
      if (!state.clangdManaged) continue;
      state.clangdManaged = false;
      state.clangdSentRevision = -1;
      state.submittedRevision = -1;
      state.completedRevision = -1;
      state.analysis = {};
    }
    changed = true;
  }
  if (flags.retried) changed = true;

  ClangdSession* session = clangd.Session();
  for (auto& record : documents) {
    DocumentLanguageState& state = record->language;
    CodeEditor& widget = *record->editor;
    const bool candidate = IsClangdCandidate(*record);
    // Has to run before the next line overwrites clangdManaged, whose old value tells whether the
    // session holds the document.
    if (state.clangdManaged && session && (!candidate || state.analysisLimited)) session->CloseDocument(record->id);
    state.clangdManaged = candidate && session && !state.analysisLimited;
    // Set while a failed clangd has no session; LanguageStatusText then shows clangd's status in
    // place of "Basic analysis".
    state.clangdRetryPending = candidate && clangd.failureCount >= 1 && !session && !state.analysisLimited;
    if (!state.clangdManaged) continue;
    const auto revision = static_cast<int64_t>(widget.text_revision);
    // Sends a revision once. Setting clangdSentRevision to -1 elsewhere is how a resend is forced.
    if (revision == state.clangdSentRevision) continue;
    state.clangdSentRevision = revision;
    // Until the tokens for this revision arrive, the status line can report "clangd: analyzing"
    // and LanguageWorkPending stays true.
    state.completedRevision = -1;
    state.analysis = {};
    ClearHover(widget);
    const LanguageRules* rules = languages ? languages->FindRules(LanguageLookupKey(*record)) : nullptr;
    session->UpdateDocument({record->id, record->path, drelk::DocumentText(widget), widget.text_revision,
                             rules ? *rules : LanguageRules{}});
    changed = true;
  }

  if (session) {
    for (SemanticTokensResult& result : session->TakeSemanticResults()) {
      DocumentRecord* record = documents.FindById(result.documentKey);
      // Token offsets fit one revision of the text only. A result for an older one is dropped, and
      // the newer text has been sent in the loop above.
      if (!record || !record->language.clangdManaged || record->editor->text_revision != result.revision) continue;
      const std::string text = drelk::DocumentText(*record->editor);
      AnalysisResult analysis;
      analysis.tokens = std::move(result.tokens);
      const LanguageRules* rules = languages ? languages->FindRules(LanguageLookupKey(*record)) : nullptr;
      // The result supplies tokens but no bracket pairs, so these come from a brackets-only run of
      // the local analysis. The callback returns false, so the run is not cancelled.
      if (rules)
        analysis.bracket_pairs = Analyze(text, *rules, [] { return false; }, kAnalysisBracketsOnly, {}).bracket_pairs;
      now = languageClock();
      // Must precede the move of `analysis` below, because ConvertSpans reads its tokens.
      record->language.editTracker.ApplyAnalysisHeld(*record->editor, result.revision, text,
                                                     ConvertSpans(text, analysis.tokens), now);
      record->language.analysis = std::move(analysis);
      record->language.completedRevision = static_cast<int64_t>(result.revision);
      changed = true;
    }
  }
  changed = PollClangdReplies() || changed;
  changed = clangd.UpdateStatus(languageClock()) || changed;
  return changed;
}

// Tells whether later ticks still have something to wait for, even if the user does nothing.
bool EditorService::LanguageWorkPending() const {
  if (clangd.failureCount > 0 || !clangd.retiring.empty() || !clangdRequests.empty() || pendingNavigation ||
      referenceSearchRunning)
    return true;
  for (const auto& record : documents) {
    const DocumentLanguageState& state = record->language;
    const auto revision = static_cast<int64_t>(record->editor->text_revision);
    if (state.editTracker.hasPending) return true;
    if (state.analysisLimited) continue;  // never analysed: nothing to wait for
    // Clangd analyses each document it manages, but the syntax worker serves the active one alone.
    // An inactive document without clangd may stay unanalysed and must not keep this true.
    if (state.clangdManaged ? state.completedRevision != revision
                            : record->id == documents.ActiveId() && state.completedRevision != revision)
      return true;
  }
  return false;
}

// An empty path means no folders, not one folder with an empty name.
void EditorService::SetWorkspaceRoot(const std::string& path) {
  SetWorkspaceFolders(path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path});
}

// Also serves to restart the index for unchanged folders, when RefreshIncludeSettings passes
// workspaceFolders itself.
void EditorService::SetWorkspaceFolders(const std::vector<std::string>& folders) {
  const std::string root = folders.empty() ? std::string() : folders.front();
  // Running searches and the generation are touched when the folders really differ. A restart for
  // new include settings leaves them alone.
  if (folders != workspaceFolders) {
    ++workspaceGeneration;
    workspaceFolders = folders;
    CancelAllWorkspaceSearches();
  }
  clangd.ResetFingerprint();
  for (auto& record : documents) {
    if (!record->language.clangdManaged) continue;
    DropAnalysis(record->language, *record->editor);
    ClearHover(*record->editor);
    record->editor->ClearBackgroundHighlights();
  }
  workspaceRoot = root;
  // These four values are what RefreshIncludeSettings compares with on each tick; if they were not
  // recorded here, it would restart the index every time.
  foldersLanguageRevision = languages ? languages->revision : 0;
  const IncludeSettings include = ReadIncludeSettings();
  extraIncludeDirectories = include.extra_directories;
  automaticIncludeDiscovery = include.automatic_discovery;
  extraIncludeFromWorkspace = include.extra_directories_from_workspace;
  IndexLanguages rules;
  // The index gets its own copy of the rules, because its work must not reach into the registry.
  if (languages)
    for (const auto& [key, value] : languages->rules) rules.emplace(key, value);
  try {
    workspaceIndex->Start(root, std::move(rules), include);
  } catch (const std::system_error& error) {
    LogError("The workspace index cannot start for this folder: " + std::string(error.what()));
  }
  // With no earlier snapshot to compare, the next PublishIndexUpdates announces each file of the
  // new one.
  seenSnapshot.reset();
  CancelReferenceSearch();
}

void EditorService::CancelReferenceSearch() {
  referenceSearch.Cancel();
  referenceSearchRunning = false;
  references.reset();
}

// A new language revision restarts the index straight away, since its rules were copied at the
// last start. Otherwise the include settings decide. Without a root or a registry there is nothing
// to refresh.
void EditorService::RefreshIncludeSettings() {
  if (workspaceRoot.empty() || !languages) return;
  if (languages->revision == foldersLanguageRevision) {
    const IncludeSettings include = ReadIncludeSettings();
    if (include.extra_directories == extraIncludeDirectories &&
        include.automatic_discovery == automaticIncludeDiscovery &&
        include.extra_directories_from_workspace == extraIncludeFromWorkspace)
      return;
  }
  SetWorkspaceFolders(workspaceFolders);
}

// Publishes the difference between two snapshots. If the old one holds a and b and the new one a
// changed b and c, then b and c go out with removed false and a with removed true. The same
// pointer means nothing new.
bool EditorService::PublishIndexUpdates(const std::shared_ptr<const IndexSnapshot>& current) {
  if (current == seenSnapshot) return false;
  // Kept in a local so that the old snapshot outlives the comparison after seenSnapshot takes the
  // new one.
  const std::shared_ptr<const IndexSnapshot> old = std::move(seenSnapshot);
  seenSnapshot = current;
  if (eventBus && current) {
    for (const auto& [key, file] : current->files) {
      bool fresh = !old;
      if (old) {
        const auto found = old->files.find(key);
        fresh = found == old->files.end() || found->second != file;
      }
      if (fresh) Publish("index.shard_updated", {{"file", key}, {"removed", false}, {"revision", current->revision}});
    }
    if (old)
      for (const auto& entry : old->files)
        if (current->files.count(entry.first) == 0)
          Publish("index.shard_updated", {{"file", entry.first}, {"removed", true}, {"revision", current->revision}});
  }
  return true;
}

// Submits the active document to the syntax worker once its text has been quiet long enough. It
// first discards what a switch of document, a new index snapshot or an edit has made obsolete.
void EditorService::ScheduleSyntaxAnalysis(const std::shared_ptr<const IndexSnapshot>& current) {
  const std::string& activeId = documents.ActiveId();
  DocumentRecord* record = documents.FindById(activeId);
  // The cancelled request may have belonged to this document, so its submitted mark is cleared.
  // The completed revision stays, which spares a document already analysed a second run when the
  // user returns to it.
  if (activeId != syntaxDocumentId) {
    if (DocumentRecord* previous = documents.FindById(syntaxDocumentId)) previous->editor->ClearBackgroundHighlights();
    syntaxWorker.Cancel();
    syntaxDocumentId = activeId;
    if (record) record->language.submittedRevision = -1;
  }
  if (!record || record->language.clangdManaged) return;
  DocumentLanguageState& state = record->language;
  // Too large to analyse: an empty result flagged as limited takes the place of a request.
  if (state.analysisLimited) {
    state.analysis = {};
    state.analysis.limited = true;
    return;
  }
  // The analysis depends on the index, so a new snapshot voids it even though the text is
  // unchanged. observedAt is not touched, so no new quiet period is imposed.
  if (state.analysisSnapshot != current) {
    state.analysisSnapshot = current;
    state.submittedRevision = -1;
    state.completedRevision = -1;
    ResetDocumentAnalysis(*record);
  }
  if (languages && state.languageRevision != languages->revision) ResolveDocumentLanguage(*record);
  const auto rev = static_cast<int64_t>(record->editor->text_revision);
  const int64_t now = languageClock();
  // Each new revision restarts the wait: with edits at 0 and 100 ms, the text is submitted from
  // 250 ms on.
  if (rev != state.observedRevision) {
    // The first revision a document shows is analysed at once; later ones wait for quiet.
    state.observedAt = state.observedRevision == -1 ? now - kSyntaxQuietNs : now;
    state.observedRevision = rev;
    state.submittedRevision = -1;
    ResetDocumentAnalysis(*record);
  }
  const LanguageRules* rules = languages ? languages->FindRules(LanguageLookupKey(*record)) : nullptr;
  if (rules && (rules->lexer == kLexerCLike || rules->lexer == kLexerLua || rules->lexer == kLexerCMake)) {
    // Done, already under way, or still being typed.
    if (rev == state.completedRevision || rev == state.submittedRevision || now - state.observedAt < kSyntaxQuietNs)
      return;
    // The revisions and the snapshot travel with the request and come back in the result, where
    // ApplySyntaxResult checks them.
    syntaxWorker.Submit({record->id, drelk::DocumentText(*record->editor), rev, state.languageRevision, *rules, current,
                         record->path});
    state.submittedRevision = rev;
    return;
  }
  // Other lexers, or no rules at all, have nothing to submit. Marking the revision completed keeps
  // LanguageWorkPending from waiting for it.
  state.completedRevision = rev;
}

// The worker runs while the user types, so a result counts only if its document, text revision,
// language revision and index snapshot are all still current and clangd has not taken the document
// over.
bool EditorService::ApplySyntaxResult(const std::shared_ptr<const IndexSnapshot>& current) {
  std::optional<SyntaxResult> result = syntaxWorker.TakeResult();
  if (!result) return false;
  DocumentRecord* record = documents.FindById(result->documentId);
  if (!record || record->language.clangdManaged || result->snapshot != current ||
      static_cast<int64_t>(record->editor->text_revision) != result->revision ||
      record->language.languageRevision != result->languageRevision ||
      (languages && languages->revision != record->language.languageRevision))
    return false;
  const std::string text = drelk::DocumentText(*record->editor);
  // Reads the tokens before the analysis is moved into the record below.
  record->language.editTracker.ApplyAnalysisHeld(*record->editor, static_cast<uint64_t>(result->revision), text,
                                                 ConvertSpans(text, result->analysis.tokens), languageClock());
  record->language.completedRevision = result->revision;
  record->language.analysis = std::move(result->analysis);
  ClearHover(*record->editor);
  return true;
}

// Returns the id under which the reply will arrive, or 0 if nothing was sent. The offset refers to
// the text revision passed along with it.
uint64_t EditorService::RequestClangd(DocumentRecord& record, const std::string& method, uint64_t offset,
                                      const std::string& argument) {
  ClangdSession* session = clangd.Session();
  if (!session || !record.language.clangdManaged) return 0;
  const uint64_t id = session->RequestSymbol(record.id, record.editor->text_revision, offset, method, argument);
  // Hover and occurrence highlighting leave the status line alone, so they do not overwrite the
  // message of a navigation request.
  if (method != "hover" && method != "documentHighlight")
    clangdNavigationStatus = id != 0 ? "clangd: requesting " + method : session->Status();
  // A request that was not accepted does not displace an older one still waiting.
  if (id == 0) return 0;
  // A newer request of the same document and method supersedes the older one, which the
  // session may drop without an answer.
  std::erase_if(clangdRequests, [&](const auto& entry) { return entry.second == std::make_pair(record.id, method); });
  clangdRequests[id] = {record.id, method};
  return id;
}

// Hands each reply to whichever feature stored its serial. Returns whether there were any, stale
// and failed ones included.
bool EditorService::PollClangdReplies() {
  ClangdSession* session = clangd.Session();
  if (!session) return false;
  bool taken = false;
  for (ClangdReply& reply : session->TakeReplies()) {
    taken = true;
    // Matched by id alone: the answers of a session shutting down carry little more.
    clangdRequests.erase(reply.serial);
    DocumentRecord* record = documents.FindById(reply.documentKey);
    // An answer without an error is stale if its document is gone, its text has changed or the
    // session's request generation has moved on. Its positions would then point into different
    // text.
    if (reply.error.empty() && (!record || record->editor->text_revision != reply.revision ||
                                reply.generation != session->RequestGeneration()))
      reply.stale = true;
    const bool valid = !reply.stale && reply.error.empty();
    // Taking over the serial as a references request makes the next test catch this same reply in
    // the same pass.
    if (reply.serial == definitionRequest && HandleGoToReply(reply, valid)) {
      // Several destinations: the answer becomes a list to choose from.
      referencesRequest = reply.serial;
      referencesRequestId = nextReferenceRequestId++;
    }
    if (reply.serial == referencesRequest) {
      TakeClangdReferences(reply, valid);
      continue;
    }
    if (reply.serial == 0) continue;
    if (reply.serial == renameRequest) {
      // The whole reply is kept, valid or not, for the rename code to judge.
      clangdNavigationStatus.clear();
      renameReply = std::move(reply);
      continue;
    }
    if (!record) continue;
    DocumentLanguageState& state = record->language;
    // Just the ranges in this document's own file can be marked. An invalid reply empties the
    // list, and its revision is recorded all the same.
    if (reply.serial == state.highlightRequest) {
      state.highlightRanges.clear();
      if (valid)
        for (const SymbolLocation& location : reply.locations)
          if (location.path == record->path) state.highlightRanges.push_back({location.start, location.end});
      state.highlightResultRevision = static_cast<int64_t>(reply.revision);
    } else if (reply.serial == state.hoverRequest) {
      state.hoverText = valid ? reply.hoverText : std::string();
    }
  }
  return taken;
}

}  // namespace drelk
