// Writing documents back to disk, the document list, closing, and renaming or deleting files
// and folders while documents inside them are open.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/Logger.h"
#include "editor/EditorService.h"
#include "ui/dock/DockTree.h"
#include "services/AtomicSave.h"
#include "services/FileDialogs.h"
#include "services/FileSystemOps.h"
#include "services/Notifications.h"
#include "services/TextEncoding.h"
#include "ui/InputQueue.h"

namespace drelk {
namespace {

constexpr const char* kOutside = "Path is outside the workspace.";

// A equals B, or lies below it: "/w/src2" is not inside "/w/src".
bool EqualOrInside(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (b == "/") return a.size() > 1 && a.front() == '/';
  return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

std::string ParentOf(const std::string& normalized) {
  const std::size_t slash = normalized.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : normalized.substr(0, slash);
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

// Where a normalized entry really is: its parent with every link resolved, joined with its own
// final name, which is not followed (removing or renaming a link acts on the link).
std::string ResolvedEntry(const std::string& normalized) {
  if (normalized == "/") return normalized;
  const std::string parent = RealPath(ParentOf(normalized));
  if (parent.empty()) return normalized;
  const std::string name = normalized.substr(normalized.rfind('/') + 1);
  return parent == "/" ? "/" + name : parent + "/" + name;
}

std::string ResolvedFolder(const std::string& folder) {
  const std::string normalized = NormalizeDocumentPath(folder);
  const std::string real = RealPath(normalized);
  return real.empty() ? normalized : real;
}

std::string SystemMessage(int error) { return std::strerror(error); }

// The workspace, a folder above it or the root: compared as written and as the file system
// resolves it, so a link to the workspace's parent cannot be used to reach it.
bool GuardsWorkspace(const std::vector<std::string>& folders, const std::string& normalized) {
  if (normalized == "/") return true;
  const std::string resolved = ResolvedEntry(normalized);
  if (resolved == "/") return true;
  for (const std::string& folder : folders) {
    if (EqualOrInside(NormalizeDocumentPath(folder), normalized)) return true;
    if (EqualOrInside(ResolvedFolder(folder), resolved)) return true;
  }
  return false;
}

// Strictly inside one of the workspace folders once links are resolved; `followFinal` also
// resolves the final name (a save writes through a link, a delete does not).
bool InsideWorkspace(const std::vector<std::string>& folders, const std::string& raw, bool followFinal) {
  if (raw.empty() || raw.front() != '/') return false;
  const std::string normalized = NormalizeDocumentPath(raw);
  std::string resolved = followFinal ? RealPath(normalized) : std::string();
  if (resolved.empty()) resolved = ResolvedEntry(normalized);
  for (const std::string& folder : folders) {
    const std::string root = ResolvedFolder(folder);
    if (resolved != root && EqualOrInside(resolved, root)) return true;
  }
  return false;
}

}  // namespace

std::string EditorService::SaveDialogStart(const std::string& name, const DocumentRecord* document) const {
  if (name.find('/') != std::string::npos) return name;
  if (document && !document->path.empty()) {
    const std::size_t slash = document->path.rfind('/');
    if (slash != std::string::npos) return document->path.substr(0, slash + 1) + name;
  }
  if (workspaceFolders.empty() || workspaceFolders.front().empty()) return name;
  const std::string& folder = workspaceFolders.front();
  return folder + (folder.back() == '/' ? "" : "/") + name;
}

// Another program changed the file since it was read or last written (a checkout, a formatter,
// a generator): a save now would undo that change unseen. The save is refused and the user
// told, once per change; an edited document is written by the next save of the same file,
// while the bytes of an unedited one are never written over it. A file that is gone has no
// change to lose and is written back; edits go at once over a file rewritten with the bytes
// the document came from.
bool EditorService::ChangedOnDisk(DocumentRecord& record, bool unedited) {
  struct stat info{};
  DiskStamp now;
  if (::stat(record.path.c_str(), &info) == 0) {
    now = StampOf(info);
  } else if (errno == ENOENT) {
    return false;
  }
  if (now == record.diskStamp) return false;
  const bool told = record.changeTold == now;
  if (told && !unedited) return false;
  // A settings write of the same text, a checkout there and back.
  std::string bytes;
  DiskStamp read;
  if (!unedited && ReadEditorFile(record.path, bytes, read) == FileReadOutcome::Ok && bytes == record.diskBytes)
    return false;
  lastError = "The file changed on disk";
  LogWarn("editor.save: " + lastError + ": " + record.path);
  if (told) return true;
  record.changeTold = now;
  if (notifications == nullptr) return true;
  Notification notice;
  notice.severity = "warning";
  notice.message = record.path + " changed on disk";
  notice.detail = unedited ? "Another program changed the file since it was opened or saved here; this document has "
                             "no changes of its own, so nothing was written."
                           : "Another program changed the file since it was opened or saved here; nothing was "
                             "written. Save again to write this document over that change.";
  notifications->Show(std::move(notice), 0.0);
  return true;
}

bool EditorService::SaveDocument(const std::string& id, bool confined) {
  lastError.clear();
  DocumentRecord* record = documents.FindById(id);
  if (record == nullptr) {
    lastError = "No active text file";
    return false;
  }
  const std::string text = drelk::DocumentText(*record->editor);
  std::string bytes;
  const bool unedited = text == record->savedText && record->encoding == record->savedEncoding &&
                        record->lineEnding == record->savedLineEnding;
  if (unedited) {
    bytes = record->diskBytes;  // exactly what was read, mark and mixed endings too
  } else if (!EncodeText(text, record->encoding, record->lineEnding, bytes, lastError)) {
    LogError("editor.save: " + lastError);
    return false;
  }
  const bool hadPath = !record->path.empty();
  if (confined && !(hadPath && InsideWorkspace(workspaceFolders, record->path, true))) {
    lastError = kOutside;
    return false;
  }
  if (!hadPath) {
    const std::string start = SaveDialogStart("untitled.txt", record);
    const std::string chosen = promptSavePath ? promptSavePath(start, true) : ShowSaveAsDialog(start, true);
    DropInputTypedDuringDialog();
    if (chosen.empty()) {
      lastError = "Save was cancelled";
      return false;
    }
    record->path = NormalizeDocumentPath(chosen);
    ResolveDocumentLanguage(*record);
  }
  if (record->diskStamp.known && ChangedOnDisk(*record, unedited)) return false;
  struct stat written{};
  if (!AtomicSaveFile(record->path, bytes, lastError, &written)) {
    LogError("editor.save: " + lastError);
    if (!hadPath) {
      record->path.clear();
      ResolveDocumentLanguage(*record);
    }
    return false;
  }
  record->editor->text_changed = false;
  record->savedText = text;
  record->diskBytes = std::move(bytes);
  // From the file this save wrote: a change by another program a moment later is not ours.
  record->diskStamp = written.st_ino != 0 ? StampOf(written) : DiskStamp{};
  record->changeTold.reset();
  record->savedEncoding = record->encoding;
  record->savedLineEnding = record->lineEnding;
  record->encodingAssumed = false;
  bool ascii = record->encoding == "utf-8";
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  record->asciiOnly = ascii;
  record->changedAt = MonotonicNanoseconds();
  OnFilesWritten();
  if (record->dirty) {
    record->dirty = false;
    NotifyDirtyChanged(*record);
  }
  if (!hadPath) record->name.clear();
  Publish("file.saved", {{"id", record->id}, {"path", record->path}});
  return true;
}

std::size_t EditorService::SaveAll() {
  std::vector<std::string> ids;
  for (const auto& record : documents)
    if (record->dirty || record->editor->text_changed) ids.push_back(record->id);
  std::size_t saved = 0;
  for (const std::string& id : ids)
    if (SaveDocument(id)) ++saved;
  return saved;
}

bool EditorService::CloseDocuments(const std::vector<std::string>& ids, bool force) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::vector<std::pair<std::string, std::string>> closing;
  for (const auto& record : documents) {
    if (!wanted.count(record->id)) continue;
    if (!force && record->dirty) return false;
    closing.emplace_back(record->id, record->path);
  }
  for (const auto& [id, path] : closing) WithdrawFromClangd(id);
  const std::string active = documents.ActiveId();
  const std::string successor = wanted.count(active) != 0 ? SuccessorOfClosed(active, wanted) : std::string();
  documents.RemoveIds(wanted);
  if (!successor.empty()) documents.SetActive(successor);
  for (const auto& [id, path] : closing) Publish("file.closed", {{"id", id}, {"path", path}});
  // The document that took the closed one's place is announced like any other activation, so
  // that the tab shown, the keyboard and a save follow it rather than stay with a tab picked
  // by whoever drew the closed one.
  if (documents.ActiveId() != active && !documents.ActiveId().empty())
    Publish("file.activated", {{"id", documents.ActiveId()}});
  return true;
}

// The document whose tab the user sees once the active one's tab closed: of the other document
// tabs of the node that tab was in, the one opened last (the list's rule, kept within the node),
// which the node then shows; else the document whose tab another node shows, so no split changes
// what it shows. Empty when no tab tells: the list's rule then picks.
std::string EditorService::SuccessorOfClosed(const std::string& closed, const std::set<std::string>& closing) {
  DockTree* tree = DockTree::Current();
  const DocumentRecord* record = documents.FindById(closed);
  if (tree == nullptr || record == nullptr || record->dockWindowId == 0) return {};
  DockNode* node = tree->GetNode(tree->FindWindowSettingsDockID(record->dockWindowId));
  std::string inNode, shown;
  ImGuiID inNodeWindow = 0;
  for (const auto& other : documents) {
    if (closing.count(other->id) != 0 || other->dockWindowId == 0) continue;
    const DockedWindow* window = tree->FindWindowByID(other->dockWindowId);
    if (window == nullptr || window->Node == nullptr) continue;
    if (window->Node == node) {
      inNode = other->id;
      inNodeWindow = window->ID;
    } else if (window->Node->SelectedTabId == window->ID) {
      shown = other->id;
    }
  }
  if (inNode.empty()) return shown;
  if (node->SelectedTabId == record->dockWindowId) node->SelectedTabId = inNodeWindow;
  return inNode;
}

bool EditorService::ForceCloseDocument(const std::string& id) {
  if (documents.FindById(id) == nullptr) return false;
  CloseDocuments({id}, true);
  return true;
}

std::vector<DocumentSummary> EditorService::ListDocuments() const {
  std::vector<DocumentSummary> list;
  for (const auto& record : documents) {
    std::string title = record->name;
    if (!record->path.empty()) {
      const std::size_t slash = record->path.rfind('/');
      title = slash == std::string::npos ? record->path : record->path.substr(slash + 1);
    }
    list.push_back({record->id, record->path, title, record->dirty});
  }
  return list;
}

std::string EditorService::RenameEntry(const std::string& oldPath, const std::string& newPath, bool confined) {
  if (oldPath.empty() || newPath.empty() || HasNulByte(oldPath) || HasNulByte(newPath)) return "Invalid path.";
  const std::string from = NormalizeDocumentPath(oldPath);
  const std::string to = NormalizeDocumentPath(newPath);
  if (GuardsWorkspace(workspaceFolders, from)) return "Cannot rename the workspace or its parent.";
  if (confined && !(InsideWorkspace(workspaceFolders, oldPath, false) && InsideWorkspace(workspaceFolders, newPath, false)))
    return kOutside;
  if (ParentOf(from) != ParentOf(to)) return "Rename must stay in the same folder.";
  if (from == to) return {};
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return "A file or folder with that name already exists.";
  if (errno != ENOENT) return SystemMessage(errno);
  // The check above races with other writers; the kernel's no-replace rename does not.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return "A file or folder with that name already exists.";
    return SystemMessage(errno);
  }
  for (auto& record : documents) {
    if (record->path.empty() || !EqualOrInside(record->path, from)) continue;
    // clangd knows the document by its old path: it is sent again under the new one.
    WithdrawFromClangd(record->id);
    record->path = to + record->path.substr(from.size());
    ResolveDocumentLanguage(*record);
  }
  OnFilesWritten();
  Publish("file.renamed", {{"old_path", from}, {"path", to}});
  return {};
}

std::string EditorService::DeleteEntry(const std::string& path, bool confined) {
  if (path.empty() || HasNulByte(path)) return "Invalid path.";
  const std::string p = NormalizeDocumentPath(path);
  if (GuardsWorkspace(workspaceFolders, p)) return "Cannot delete the workspace or its parent.";
  if (confined && !InsideWorkspace(workspaceFolders, path, false)) return kOutside;
  std::vector<std::string> inside;
  for (const auto& record : documents) {
    if (record->path.empty() || !EqualOrInside(record->path, p)) continue;
    if (record->dirty) return "Save or close unsaved editors in this file or folder before deleting.";
    inside.push_back(record->id);
  }
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return SystemMessage(errno);
  // The final name is never followed: a link is removed, not what it points to.
  if (S_ISDIR(st.st_mode)) {
    if (::rmdir(p.c_str()) != 0) {
      if (errno != ENOTEMPTY && errno != EEXIST) return SystemMessage(errno);
      errno = 0;
      if (!RemoveTree(p)) return SystemMessage(errno != 0 ? errno : EIO);
    }
  } else if (::unlink(p.c_str()) != 0) {
    return SystemMessage(errno);
  }
  CloseDocuments(inside, true);
  Publish("file.deleted", {{"path", p}});
  return {};
}

}  // namespace drelk
