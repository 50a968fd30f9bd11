// The recovery file: a JSON snapshot of every open document, rewritten while the program runs
// and read back at the next start, so unsaved work survives a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "base/Logger.h"
#include "editor/EditorService.h"
#include "platform/Paths.h"
#include "services/AtomicSave.h"
#include "services/JsonLimits.h"
#include "services/Notifications.h"
#include "services/TextEncoding.h"

namespace drelk {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folder of the recovery file must be a real folder: through a planted link the file
// and its temporary sibling would be written wherever the link points.
bool PrepareFolder(const std::string& folder, bool create) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return false;
    if (!platform::CreateFolders(folder, 0777)) return false;
    if (::lstat(folder.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode);
}

// Only a regular file of this user that nobody else may write or read is trusted: one that
// came with a checkout (0644) or from another account must not plant buffers.
bool ReadTrustedFile(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  char chunk[65536];
  while (ok) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Removes a slot's lock file, while it is held: a window that opened it meanwhile finds that
// its lock is of a removed file and takes another (AcquireSaveLock checks that).
void RemoveLockFile(const std::string& file) { ::unlink((file + ".lock").c_str()); }

}  // namespace

namespace {

// Below this many bytes of text the frame loop writes the file itself.
constexpr std::size_t kRecoveryInlineBytes = 262144;

// One write of the recovery file: every document's text as the widget's shared copy of its
// revision, so a worker can serialise it while the editor goes on.
struct RecoveryJob {
  std::string path;
  RecoveryState state;
  std::vector<std::shared_ptr<const std::string>> texts;
};

RecoveryResult WriteRecoveryFile(const RecoveryJob& job) {
  nlohmann::json root = {{"version", 1}, {"nextUntitled", job.state.nextUntitled}, {"active", job.state.active},
                         {"buffers", nlohmann::json::array()}};
  for (std::size_t i = 0; i < job.state.entries.size(); ++i) {
    const RecoveryEntry& entry = job.state.entries[i];
    root["buffers"].push_back({{"path", entry.path},
                               {"name", entry.name},
                               {"text", *job.texts[i]},
                               {"dirty", entry.dirty},
                               {"encoding", entry.encoding},
                               {"eol", entry.lineEnding},
                               {"languageMode", entry.languageMode}});
  }
  // A text that is not UTF-8 must not cost the other documents their drafts: it is kept with
  // U+FFFD in place of the bad bytes, and the write reports that it is not exact.
  std::string text;
  RecoveryOutcome outcome = RecoveryOutcome::Written;
  try {
    text = root.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    text = root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    outcome = RecoveryOutcome::NotUtf8;
  }
  root = nullptr;  // the texts are not needed twice while writing

  const std::string folder = FolderOf(job.path);
  const auto failed = [](int error) { return RecoveryResult{RecoveryOutcome::Failed, error}; };
  errno = 0;
  if (!PrepareFolder(folder, true)) return failed(errno != 0 ? errno : ENOTDIR);
  // The fixed temporary name earlier versions wrote: one a killed writer left, or a link
  // planted there, goes.
  ::unlink((job.path + ".tmp").c_str());
  // A link put in the file's place is replaced, never written through.
  SaveFailure failure;
  if (!ReplaceOwnFileViaTemp(job.path, text, 0600, &failure)) return failed(failure.error);
  return {outcome, 0};
}

}  // namespace

RecoveryState EditorService::CurrentRecoveryState() const {
  RecoveryState state;
  state.nextUntitled = nextUntitledNumber;
  std::size_t position = 0;
  for (const auto& record : documents) {
    if (record->id == documents.ActiveId()) state.active = position;
    state.entries.push_back({record->id, record->editor->text_revision, record->dirty || record->editor->text_changed,
                             record->path, record->name, record->encoding, record->lineEnding, record->languageMode});
    ++position;
  }
  return state;
}

void EditorService::NoteRecoveryOutcome(RecoveryResult result, RecoveryState state) {
  const RecoveryOutcome outcome = result.outcome;
  recoveryLastOk = outcome == RecoveryOutcome::Written;
  if (outcome == RecoveryOutcome::Written) {
    recoveryWritten = std::move(state);
    recoveryRefused.reset();
  } else if (outcome == RecoveryOutcome::NotUtf8) {
    recoveryWritten.reset();  // the disk holds this state, but not exactly
    recoveryRefused = std::move(state);
  }
  if (outcome == RecoveryOutcome::Failed) {
    NoteDraftsWriteFailure(result.error);
    return;
  }
  if (recoveryFailureNotice != 0 && notifications != nullptr) notifications->Dismiss(recoveryFailureNotice);
  recoveryFailureNotice = 0;
  recoveryFailureError = 0;
  // This window's file now holds the drafts taken over from ended windows: theirs can go.
  for (const auto& [path, lock] : recoveryAdopted) {
    ::unlink(path.c_str());
    RemoveLockFile(path);
  }
  recoveryAdopted.clear();
}

// Unsaved work the window seems to keep but does not: an ordered end (a logout, SIGTERM) would
// lose it. The notice stays until a write succeeds; a new cause replaces it.
void EditorService::NoteDraftsWriteFailure(int error) {
  if (notifications == nullptr) return;
  if (recoveryFailureNotice != 0 && recoveryFailureError == error) return;
  if (recoveryFailureNotice != 0) notifications->Dismiss(recoveryFailureNotice);
  Notification notice;
  notice.severity = "warning";
  notice.message = "Drafts could not be written to " + recoveryPath + (error != 0 ? ": " + std::string(std::strerror(error)) : "");
  notice.detail = "Unsaved work in this window is not kept as drafts until that file can be written again, so a crash "
                  "or the end of the session would lose it. Save your documents or make room; this notice goes once "
                  "the drafts are written.";
  recoveryFailureNotice = notifications->Show(std::move(notice), 0.0);
  recoveryFailureError = error;
}

void EditorService::FinishRecoveryJob(bool wait) {
  if (!recoveryJob.valid()) return;
  if (!wait && recoveryJob.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  NoteRecoveryOutcome(recoveryJob.get(), std::move(recoveryJobState));
}

bool EditorService::SaveRecovery() {
  if (recoveryPath.empty()) return false;
  FinishRecoveryJob(true);
  return WriteRecovery(false);
}

bool EditorService::TickRecovery() {
  if (recoveryPath.empty()) return false;
  FinishRecoveryJob(false);
  if (recoveryJob.valid()) return recoveryLastOk;  // the next state is taken when it is done
  return WriteRecovery(true);
}

bool EditorService::WriteRecovery(bool mayDefer) {
  RecoveryState state = CurrentRecoveryState();
  if (recoveryWritten == state) return true;
  if (recoveryRefused == state) return false;
  RecoveryJob job{recoveryPath, state, {}};
  std::size_t bytes = 0;
  for (const auto& record : documents) {
    job.texts.push_back(record->editor->SharedText());
    bytes += job.texts.back()->size();
  }
  if (!mayDefer || bytes < kRecoveryInlineBytes) {
    const RecoveryResult result = WriteRecoveryFile(job);
    NoteRecoveryOutcome(result, std::move(state));
    return result.outcome == RecoveryOutcome::Written;
  }
  recoveryJobState = std::move(state);
  // The texts are let go on the worker: the last hold on an earlier revision's text frees
  // megabytes, which the main thread need not do.
  recoveryJob = std::async(std::launch::async, [job = std::move(job)]() mutable {
    const RecoveryResult result = WriteRecoveryFile(job);
    job.texts.clear();
    return result;
  });
  return recoveryLastOk;
}

namespace {

// Windows that may keep drafts of one folder at the same time, each in a file of its own.
constexpr int kRecoverySlots = 32;

// The first window's file is `path` itself; the others lie beside it, numbered from 2.
std::string SlotPath(const std::string& path, int slot) {
  if (slot == 1) return path;
  const bool json = path.size() > 5 && path.ends_with(".json");
  return (json ? path.substr(0, path.size() - 5) : path) + "-" + std::to_string(slot) + (json ? ".json" : "");
}

enum class ReadResult { Missing, Valid, Invalid };

// Reads a recovery file and checks every entry before anything is restored from it.
ReadResult ReadRecoveryFile(const std::string& path, nlohmann::json& root) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Invalid;
  std::string bytes;
  if (!ReadTrustedFile(path, bytes)) return ReadResult::Invalid;
  std::string parseError;
  if (!ParseJsonWithinLimit(bytes, root, parseError)) {
    LogWarn("editor recovery: " + parseError);
    return ReadResult::Invalid;
  }
  try {
    if (root.at("version") != 1) return ReadResult::Invalid;
    const nlohmann::json& buffers = root.at("buffers");
    if (!buffers.is_array()) return ReadResult::Invalid;
    for (const nlohmann::json& buffer : buffers) {
      buffer.at("path").get<std::string>();
      buffer.at("name").get<std::string>();
      const std::string text = buffer.at("text").get<std::string>();
      if (!DecodeText(text, "utf-8").error.empty()) return ReadResult::Invalid;
      buffer.at("dirty").get<bool>();
      if (buffer.contains("languageMode")) buffer.at("languageMode").get<std::string>();
      if (buffer.contains("encoding") && !IsKnownEncoding(buffer.at("encoding").get<std::string>()))
        return ReadResult::Invalid;
      if (buffer.contains("eol") && !IsLineEndingName(buffer.at("eol").get<std::string>())) return ReadResult::Invalid;
    }
    root.at("active").get<uint64_t>();
    root.at("nextUntitled").get<uint64_t>();
  } catch (const nlohmann::json::exception& error) {
    LogWarn(std::string("editor recovery: ") + error.what());
    return ReadResult::Invalid;
  }
  return ReadResult::Valid;
}

// The lock of one slot's file. A lock entry that no window can have made, a link or an empty
// folder, would keep the slot from ever being taken or its drafts from ever coming back: it
// is removed (a link itself, never what it leads to) and the lock taken again. A folder with
// something in it is someone's and stays; `lockIsFolder` then says so.
SaveLock LockSlot(const std::string& file, bool* lockIsFolder = nullptr) {
  SaveLock lock = AcquireSaveLock(file, 0);
  if (lock.held()) return lock;
  const std::string lockPath = file + ".lock";
  struct stat st {};
  if (::lstat(lockPath.c_str(), &st) != 0) return lock;
  const bool removed = (S_ISLNK(st.st_mode) && ::unlink(lockPath.c_str()) == 0) ||
                       (S_ISDIR(st.st_mode) && ::rmdir(lockPath.c_str()) == 0);
  if (!removed && lockIsFolder != nullptr) *lockIsFolder = S_ISDIR(st.st_mode);
  if (!removed) return lock;
  LogWarn("editor recovery: removed " + lockPath + ", which was not a lock file");
  return AcquireSaveLock(file, 0);
}

}  // namespace

void EditorService::ApplyRecovery(const nlohmann::json& root, bool adopted) {
  // Taken first: the stored names further down the list are below it, so a buffer made for a
  // file that did not reopen is never given one of them.
  nextUntitledNumber = std::max(nextUntitledNumber, root.at("nextUntitled").get<uint64_t>());
  for (const nlohmann::json& buffer : root.at("buffers")) {
    const std::string storedPath = buffer.at("path").get<std::string>();
    const bool storedDirty = buffer.at("dirty").get<bool>();
    const std::string text = buffer.at("text").get<std::string>();
    // A file that two windows had open: the one restored first keeps it, and another
    // window's different unsaved text of it comes back as a buffer of its own.
    bool sharedFile = false;
    if (adopted && !storedPath.empty()) {
      if (const DocumentRecord* open = documents.FindByPath(storedPath)) {
        if (!storedDirty || *open->editor->SharedText() == text) continue;
        sharedFile = true;
      }
    }
    std::string id = storedPath.empty() || sharedFile ? NewUntitledBuffer() : OpenDocument(storedPath, false, "text");
    if (id.empty()) id = NewUntitledBuffer();
    DocumentRecord* record = documents.FindById(id);
    if (record == nullptr) continue;
    if (storedPath.empty()) {
      const std::string name = buffer.at("name").get<std::string>();
      const auto named = [&](const auto& other) { return other->id != id && other->name == name; };
      // Two windows both had an "Untitled-1": the second keeps the fresh name it was given.
      if (!adopted || std::none_of(documents.records.begin(), documents.records.end(), named)) {
        record->name = name;
        --nextUntitledNumber;  // the fresh number was not kept
      }
    }
    if (!record->path.empty() && buffer.contains("encoding") && !storedDirty)
      ReopenWithEncoding(id, buffer.at("encoding").get<std::string>());
    if (buffer.contains("languageMode")) SetLanguageMode(id, buffer.at("languageMode").get<std::string>());
    if (!storedPath.empty() && !storedDirty && !record->path.empty()) continue;
    record->editor->SetText(text);
    record->editor->text_changed = false;
    if (buffer.contains("encoding")) record->encoding = buffer.at("encoding").get<std::string>();
    if (buffer.contains("eol")) record->lineEnding = buffer.at("eol").get<std::string>();
    OnDocumentChanged(*record);
    // The text of a file that did not reopen lives on as an unsaved buffer.
    if (!storedPath.empty() && record->path.empty() && !record->dirty) {
      record->dirty = true;
      NotifyDirtyChanged(*record);
    }
  }
  const uint64_t active = root.at("active").get<uint64_t>();
  if (!adopted && active < documents.size()) documents.SetActive(documents.records[active]->id);
}

void EditorService::NoteLockFolder(const std::string& file) {
  recoveryLockFolders.push_back(file);
  const std::string message = "Drafts in " + file + " could not be restored: " + file + ".lock is a folder";
  LogWarn("editor recovery: " + message);
  if (notifications == nullptr) return;
  Notification notice;
  notice.severity = "warning";
  notice.message = message;
  notice.detail = "A folder stands where that file's lock belongs; both are left as they are. Move the folder away "
                  "to have the drafts restored at the next start.";
  notifications->Show(std::move(notice), 0.0);
}

bool EditorService::LoadRecovery(const std::string& path) {
  if (!documents.empty() || path.empty()) return false;
  if (!PrepareFolder(FolderOf(path), true)) return false;
  recoveryUnreadable.clear();
  recoveryLockFolders.clear();
  const auto leave = [this](const std::string& file) {
    LogWarn("editor recovery: " + file + " could not be loaded and is left as it is");
    recoveryUnreadable.push_back(file);
  };
  // The file of a window that runs on this folder is never read into a second editor and
  // then overwritten by both: this window takes the first file nobody holds. One that cannot
  // be read is left as it is, for the user, and the next free one is taken instead.
  SaveLock lock;
  std::string own;
  nlohmann::json root;
  ReadResult read = ReadResult::Missing;
  // Slots whose lock is a folder: examined once, here, and passed over below.
  std::vector<std::string> folderLocked;
  for (int slot = 1; slot <= kRecoverySlots && !lock.held(); ++slot) {
    own = SlotPath(path, slot);
    bool lockIsFolder = false;
    lock = LockSlot(own, &lockIsFolder);
    if (lockIsFolder) {
      folderLocked.push_back(own);
      struct stat st {};
      if (::lstat(own.c_str(), &st) == 0) NoteLockFolder(own);  // without drafts it hides nothing
    }
    if (!lock.held()) continue;
    read = ReadRecoveryFile(own, root);
    if (read != ReadResult::Invalid) break;
    leave(own);
    lock = SaveLock();
  }
  if (!lock.held()) return false;
  if (read == ReadResult::Valid) ApplyRecovery(root, false);
  const std::string activeId = documents.ActiveId();

  // The drafts of windows that have ended since are kept by this one from now on; their
  // files go once this window's file holds them. A lock left without its file goes now.
  for (int slot = 1; slot <= kRecoverySlots; ++slot) {
    const std::string other = SlotPath(path, slot);
    const auto passed = [&other](const std::vector<std::string>& files) {
      return std::find(files.begin(), files.end(), other) != files.end();
    };
    if (other == own || passed(recoveryUnreadable) || passed(folderLocked)) continue;
    struct stat st {};
    const bool hasDrafts = ::lstat(other.c_str(), &st) == 0;
    if (!hasDrafts && ::lstat((other + ".lock").c_str(), &st) != 0) continue;
    bool lockIsFolder = false;
    SaveLock otherLock = LockSlot(other, &lockIsFolder);
    if (lockIsFolder && hasDrafts) NoteLockFolder(other);
    if (!otherLock.held()) continue;  // its window still runs, or a folder is in the way
    nlohmann::json drafts;
    const ReadResult result = ReadRecoveryFile(other, drafts);
    if (result == ReadResult::Invalid) leave(other);
    if (result == ReadResult::Missing) RemoveLockFile(other);
    if (result != ReadResult::Valid) continue;
    ApplyRecovery(drafts, true);
    recoveryAdopted.emplace_back(other, std::move(otherLock));
  }
  if (!activeId.empty()) documents.SetActive(activeId);
  recoveryPath = own;
  recoveryLock = std::move(lock);
  if (!recoveryAdopted.empty()) SaveRecovery();
  return true;
}

}  // namespace drelk
