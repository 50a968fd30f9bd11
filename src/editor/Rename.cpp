// Workspace rename from a basic reference list: the edits come from the list's byte ranges,
// and only after every affected file is shown to hold exactly the bytes the search and the
// index saw. The commit shared with the clangd backend writes closed files through one
// transaction and replaces open documents as one undo step each.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "base/Logger.h"
#include "code/ContentHash.h"
#include "code/IncludedSymbols.h"
#include "code/PathForms.h"
#include "code/rename/RenameTransaction.h"
#include "editor/EditorService.h"
#include "editor/LanguageRegistry.h"
#include "editor/RenameCoverage.h"
#include "editor/RenamePlan.h"
#include "services/ByteRange.h"

namespace drelk {

namespace {

// 1 MiB, a tighter bound than the one for opening a reference, since the rename holds the old and
// new text of each affected file together.
constexpr uint64_t kRenameReadLimit = 1048576;
constexpr std::size_t kMaxNameBytes = 128;

using Result = EditorService::RenameResult;

Result Refuse(std::string message) {
  Result result;
  result.message = std::move(message);
  return result;
}

// Explicit ranges do not depend on the locale and stay defined for bytes above 0x7F, where a char
// may be negative.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes from 0x80 up belong to UTF-8 sequences and count as part of a word. Thus "caf" is not
// found as a word inside "café".
bool IsIdentifierByte(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsAsciiIdentifier(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes || !(IsAsciiLetter(name[0]) || name[0] == '_')) return false;
  for (char c : name)
    if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_')) return false;
  return true;
}

// Looks at plain text, so a word in a comment or string counts too. The search resumes one byte
// further on: for "id" in "xid id" the hit at 1 follows a letter and is passed over, the one at 4
// counts.
bool OccursAsWord(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if ((at == 0 || !IsIdentifierByte(text[at - 1])) && (after == text.size() || !IsIdentifierByte(text[after])))
      return true;
  }
  return false;
}

// Reads `path` from offset 0 in pieces of at most 64 KiB. With `expectedSize` set the read
// stops there and every piece must report that file size; without it the read follows the
// size the file reports, which must stay at or below the rename's 1 MiB bound.
bool ReadInPieces(const std::string& path, std::optional<uint64_t> expectedSize, std::string& bytes) {
  bytes.clear();
  try {
    for (;;) {
      // Tested before reading, so an expected size of 0 succeeds without touching the file.
      if (expectedSize && bytes.size() >= *expectedSize) return true;
      const RangeRead piece = FileByteRange::ReadRange(path, bytes.size(), kMaxByteRangeLength);
      if (!piece.error.empty()) return false;
      // Checked for every piece, so a file that changes size during the read is refused rather
      // than stitched together from two states.
      if (expectedSize ? piece.size != *expectedSize : piece.size > kRenameReadLimit) return false;
      // Without an expected size the reported size marks the end. An empty file reports 0 on the
      // first piece and succeeds with no bytes.
      if (!expectedSize && bytes.size() >= piece.size) return true;
      // An empty piece before the end would otherwise repeat the same read forever.
      if (piece.bytes.empty()) return false;
      bytes += piece.bytes;
      if (bytes.size() > (expectedSize ? *expectedSize : kRenameReadLimit)) return false;
    }
  } catch (const std::invalid_argument&) {
    return false;
  }
}

void AddNote(std::string& message, const std::string& note) {
  if (note.empty()) return;
  if (!message.empty()) message += ' ';
  message += note;
}

// "N more places hold the name and would not be renamed", with the first of them.
std::string UnrenamedNote(const std::vector<ReferenceEntry>& places, bool applied) {
  // The list must not be empty, since front() has no meaning then. Lines are stored from 0, so a
  // stored 41 is shown as 42.
  const std::string first = places.front().file + ":" + std::to_string(places.front().line + 1);
  if (places.size() == 1)
    return std::string("1 more place holds the name and ") + (applied ? "was" : "would") + " not " +
           (applied ? "" : "be ") + "renamed, at " + first + ".";
  return std::to_string(places.size()) + " more places hold the name and " + (applied ? "were" : "would") +
         " not " + (applied ? "" : "be ") + "renamed, the first at " + first + ".";
}

// Device and inode identify a file whatever its path, so symbolic and hard links are recognised.
// If either path cannot be examined the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

// Finds an open document that reaches the same file by a different path. Renaming through one path
// would leave the other buffer with the old text. Returns null when there is none.
DocumentRecord* AlternatePathOf(EditorService& service, const std::string& path, const DocumentRecord* self) {
  for (auto& record : service.documents) {
    if (record.get() == self || record->path.empty() || record->path == path) continue;
    if (SameFile(record->path, path)) return record.get();
  }
  return nullptr;
}

// Writes closed files first and touches open buffers afterwards. The file transaction is the step
// that can report failure, so on failure no buffer has been changed. result.occurrences and
// result.unrenamed must be filled in before the call, as the log line uses them.
bool CommitRename(EditorService& service, const std::vector<RenamePlanEntry>& plan, bool compiler, Result& result) {
  std::vector<FileRewrite> closed;
  // An entry without a document is rewritten on disk; one with a document is changed in its buffer
  // and left for the user to save.
  for (const RenamePlanEntry& entry : plan)
    if (!entry.document) closed.push_back({entry.path, entry.expectedText, entry.newText});
  const std::string backupRoot =
      (std::filesystem::path(service.workspaceRoot) / ".drelk" / "rename-backup").generic_string();
  // drelk::RenameResult is the transaction's outcome, a different type from
  // EditorService::RenameResult, which this file calls Result.
  const drelk::RenameResult written = RenameTransaction(closed, backupRoot, MoveReplace);
  // Copied before the success test, so a failed commit also reports its backup directory.
  result.backup = written.backupDirectory;
  if (!written.ok) {
    result.message = written.error;
    LogWarn("Rename not applied: " + written.error);
    return false;
  }
  std::vector<std::pair<std::string, std::string>> changed;
  for (const RenamePlanEntry& entry : plan) {
    if (!entry.document) continue;
    DocumentRecord& record = *entry.document;
    CodeEditor& widget = *record.editor;
    widget.ReplaceTextWithUndo(entry.newText);
    // What was derived from the old text no longer matches its offsets, so it is marked stale and
    // the hover text and marks are dropped below.
    record.language.derivedStale = true;
    widget.text_changed = false;
    record.dirty = true;
    widget.hover_text.clear();
    widget.hover_started = -1.0;
    if (compiler) widget.ClearBackgroundHighlights();
    else widget.ClearUnderlines();
    // Id and path are copied so the events can go out after the loop, when every buffer and the
    // service's own state are up to date.
    changed.emplace_back(record.id, record.path);
  }
  // The list's byte ranges describe the text before the rename, so it cannot serve another one.
  // Both branches request a rescan to bring the rewritten files into the index.
  if (compiler) {
    service.references.reset();
    service.renameReply.reset();
    service.renameRequest = 0;
    service.workspaceIndex->RequestRescan();
    service.clangdNavigationStatus.clear();
  } else {
    service.CancelReferenceSearch();
    service.workspaceIndex->RequestRescan();
  }
  LogInfo("Renamed " + std::to_string(result.occurrences) + " occurrences in " + std::to_string(plan.size()) +
          " files" + (result.backup.empty() ? std::string() : "; backup in " + result.backup) +
          (changed.empty() ? std::string() : "; " + std::to_string(changed.size()) + " open documents left unsaved") +
          (result.unrenamed.empty() ? std::string()
                                    : "; " + std::to_string(result.unrenamed.size()) + " places of the name left"));
  if (service.eventBus)
    for (const auto& [id, path] : changed)
      service.Publish("editor.dirty_changed", {{"id", id}, {"path", path}, {"dirty", true}});
  return true;
}

Result FinishRename(EditorService& service, const std::vector<RenamePlanEntry>& plan, bool apply, bool compiler,
                    Result result) {
  // Gathered before the commit, so a preview names the same open documents as the real rename.
  for (const RenamePlanEntry& entry : plan)
    if (entry.document) result.unsaved.push_back(entry.path);
  // A preview stops at the first operand and changes nothing. After a failed commit the counts and
  // file lists are emptied, so the result does not claim edits that were not made.
  if (apply && !CommitRename(service, plan, compiler, result)) {
    result.occurrences = 0;
    result.files.clear();
    result.unsaved.clear();
    return result;
  }
  result.ok = true;
  // Appended, because the message may already hold the note on places left unrenamed.
  AddNote(result.message, UnsavedNote(result.unsaved, apply));
  return result;
}

// Two paths after a commit give "2 open documents were changed in their buffers and left unsaved:
// a.c, b.c."; before one, "would be" stands in place of "were". No paths give an empty note, which
// AddNote drops.
std::string UnsavedNote(const std::vector<std::string>& paths, bool applied) {
  if (paths.empty()) return {};
  const bool one = paths.size() == 1;
  std::string note = std::to_string(paths.size()) + (one ? " open document " : " open documents ");
  note += applied ? (one ? "was" : "were") : "would be";
  note += one ? " changed in its buffer and left unsaved: " : " changed in their buffers and left unsaved: ";
  for (std::size_t i = 0; i < paths.size(); ++i) note += (i == 0 ? "" : ", ") + paths[i];
  return note + ".";
}

Result EditorService::Rename(uint64_t requestId, const std::string& newName, bool apply, bool allowUnrenamed) {
  if (!IsAsciiIdentifier(newName)) return Refuse("Use an ASCII identifier of 1-128 characters.");
  // A preview may come before clangd has answered; pending tells the caller to ask again. With
  // apply set the call goes on to the refusals below.
  if (!apply && !references && referencesRequest != 0 && requestId == referencesRequestId) {
    Result waiting = Refuse("Waiting for compiler symbol query\u2026");
    waiting.pending = true;
    return waiting;
  }
  if (references && references->clangdReply) return CompilerRename(requestId, newName, apply);
  // A limited list may lack places, and renaming from it would leave old and new names side by
  // side.
  if (!references || references->requestId != requestId || references->cancelled || references->limited)
    return Refuse("Reference search is pending, stale or partial. Save files and search again.");

  // A copy, since committing discards the service's own list while this function still works with
  // its entries.
  const ReferenceResults list = *references;
  const IndexStatus progress = workspaceIndex->Status();
  DocumentRecord* source = documents.FindById(list.documentId);
  if (!source || source->language.clangdManaged || source->editor->text_revision != list.revision ||
      workspaceIndex->Snapshot() != list.snapshot || !list.snapshot)
    return Refuse("The source or index changed. Search again.");
  const drelk::DocumentAnalysisStatus analysis = DocumentAnalysisStatus(source->id);
  if (!analysis.ready || analysis.limited) return Refuse("The source or index changed. Search again.");
  // A qualified name was matched across the workspace, so the index has to be complete and free of
  // errors. A symbol without one passes this test.
  if (!list.symbol.qualified_name.empty() &&
      (!progress.ready || progress.scanning || progress.limited || progress.errors != 0))
    return Refuse("Wait for a complete workspace index, then search again.");
  if (newName == list.symbol.name) return Refuse("Choose a different name.");
  if (list.entries.empty()) return Refuse("No known references to rename.");

  // Sorted by path, so files are checked, planned and reported in a steady order. The pointers
  // refer into the local list, which is not modified.
  std::map<std::string, std::vector<const ReferenceEntry*>> byFile;
  for (const ReferenceEntry& entry : list.entries) byFile[entry.file].push_back(&entry);

  const IndexSnapshot& snapshot = *list.snapshot;
  Result result;
  std::vector<RenamePlanEntry> plan;
  for (const auto& [file, entries] : byFile) {
    std::string key;
    try {
      key = RelativePathKey(snapshot.root, file);
    } catch (const std::system_error&) {
      key.clear();
    }
    // A key that is empty or still absolute means the file lies outside the workspace root or
    // could not be related to it.
    if (key.empty() || key.front() == '/') return Refuse("External SDK declarations are read-only to workspace rename.");
    DocumentRecord* document = file == list.path ? source : documents.FindByPath(file);
    if (document && (document->dirty || document->editor->read_only))
      return Refuse("Save edited files before renaming: " + file);
    if (AlternatePathOf(*this, file, document))
      return Refuse("Close alternate paths to the same file before renaming: " + file);
    // Rules are looked up per file, as one rename may span languages: a name free in one can be a
    // keyword in another.
    const LanguageRules* rules = languages ? languages->FindRules(file) : nullptr;
    if (!rules || rules->keywords.contains(newName) || rules->builtin_types.contains(newName))
      return Refuse("The new name is reserved or the file language is unavailable: " + file);

    std::string text;
    // Two proofs of unchanged content: another file must match the index's size and hash, while
    // the source document's file must match the text that was searched.
    if (file != list.path) {
      const auto indexed = snapshot.files.find(key);
      if (indexed == snapshot.files.end() || !indexed->second || indexed->second->size > kRenameReadLimit)
        return Refuse("Missing or oversized index entry: " + file);
      if (indexed->second->size != 0 && !ReadInPieces(file, indexed->second->size, text))
        return Refuse("Cannot read unchanged source: " + file);
      if (ContentHashHex(text) != indexed->second->hash) return Refuse("File changed on disk: " + file);
    } else {
      std::string saved;
      if (!ReadInPieces(file, std::nullopt, saved)) return Refuse("Cannot read saved source: " + file);
      // The searched text is compared without carriage returns, so a file saved with CRLF line
      // ends still matches.
      std::erase(saved, '\r');
      if (saved != list.text) return Refuse("Source changed on disk. Reload and search again: " + file);
      text = list.text;
    }
    // The edits replace the whole buffer, so any difference from the verified text would be lost.
    if (document && DocumentText(document->id) != text)
      return Refuse("Open buffer differs from the indexed file: " + file);
    if (text.find('\0') != std::string::npos) return Refuse("Binary source cannot be renamed: " + file);
    for (const Symbol& included : CollectIncludedSymbols(snapshot, file, text, {}))
      if (included.name == newName) return Refuse("The new name conflicts with an included declaration: " + file);
    // Refuses on any whole-word occurrence, even in a comment, because afterwards the old and new
    // uses could not be told apart.
    if (OccursAsWord(text, newName)) return Refuse("The new name already occurs in an affected file: " + file);
    uint64_t previousEnd = 0;
    for (const ReferenceEntry* entry : entries) {
      // Ranges must ascend without overlapping, as the replacement below relies on it. After one
      // ending at 13, a range beginning at 12 is refused.
      if (entry->begin < previousEnd || entry->begin >= entry->end || entry->end > text.size() ||
          text.compare(entry->begin, entry->end - entry->begin, list.symbol.name) != 0)
        return Refuse("Reference bytes changed: " + file);
      previousEnd = entry->end;
    }
    std::string newText = text;
    // Works from the last range to the first so that earlier offsets stay valid. Replacing "id"
    // with "index" at 4 first would shift a use at 20 to 23.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
      newText.replace((*entry)->begin, (*entry)->end - (*entry)->begin, newName);
    result.occurrences += entries.size();
    result.files.push_back(file);
    plan.push_back({file, std::move(text), std::move(newText), document});
  }

  // The analysis chose the places above; the text may hold the name at more of them.
  PlannedTexts planned;
  // Stores pointers to texts inside plan, so plan must not grow or shrink while planned is in use.
  for (const RenamePlanEntry& entry : plan) planned.emplace_back(entry.path, &entry.expectedText);
  RenameCoverage coverage = CheckRenameCoverage(*this, list, planned);
  if (!coverage.error.empty()) return Refuse("Cannot check a file for the old name: " + coverage.error);
  if (!coverage.unrenamed.empty()) {
    // A preview merely reports such places; applying needs the caller's explicit consent and
    // otherwise stops before any file or buffer is touched.
    if (apply && !allowUnrenamed) {
      Result refused = Refuse(UnrenamedNote(coverage.unrenamed, false) + " Nothing was changed.");
      refused.unrenamed = std::move(coverage.unrenamed);
      return refused;
    }
    // The note is built before the list is moved into the result, since it reads the first place.
    result.message = UnrenamedNote(coverage.unrenamed, apply);
    result.unrenamed = std::move(coverage.unrenamed);
  }
  return FinishRename(*this, plan, apply, false, std::move(result));
}

}  // namespace drelk
