// The recovery file: a JSON snapshot of every open document, rewritten while the program runs
// and read back at the next start, so unsaved work survives a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/Logger.h"
#include "editor/EditorService.h"
#include "platform/Paths.h"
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

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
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

}  // namespace

bool EditorService::SaveRecovery() {
  if (recoveryPath.empty()) return false;
  nlohmann::json root = {{"version", 1}, {"nextUntitled", nextUntitledNumber}, {"active", 0},
                         {"buffers", nlohmann::json::array()}};
  std::size_t position = 0;
  for (const auto& record : documents) {
    if (record->id == documents.ActiveId()) root["active"] = position;
    root["buffers"].push_back({{"path", record->path},
                               {"name", record->name},
                               {"text", drelk::DocumentText(*record->editor)},
                               {"dirty", record->dirty || record->editor->text_changed},
                               {"encoding", record->encoding},
                               {"eol", record->lineEnding},
                               {"languageMode", record->languageMode}});
    ++position;
  }
  std::string text;
  try {
    text = root.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return false;  // a text that is not UTF-8
  }
  if (text == lastRecoveryText) return true;

  const std::string folder = FolderOf(recoveryPath);
  if (!PrepareFolder(folder, true)) return false;
  // A fresh temporary file of our own, never one left or planted there: O_EXCL refuses a link.
  const std::string temporary = recoveryPath + ".tmp";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), recoveryPath.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself must survive a crash too.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  lastRecoveryText = std::move(text);
  return true;
}

bool EditorService::LoadRecovery(const std::string& path) {
  if (!documents.empty() || path.empty()) return false;
  if (!PrepareFolder(FolderOf(path), true)) return false;
  // Another window on this folder owns the file: it must not be read into two editors and
  // then overwritten by both.
  SaveLock lock = AcquireSaveLock(path, 0);
  if (!lock.held()) return false;

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    recoveryPath = path;
    recoveryLock = std::move(lock);
    return true;
  }
  std::string bytes;
  if (!ReadTrustedFile(path, bytes)) return false;

  nlohmann::json root;
  uint64_t active = 0;
  uint64_t nextUntitled = 0;
  try {
    root = nlohmann::json::parse(bytes);
    if (root.at("version") != 1) return false;
    const nlohmann::json& buffers = root.at("buffers");
    if (!buffers.is_array()) return false;
    for (const nlohmann::json& buffer : buffers) {
      buffer.at("path").get<std::string>();
      buffer.at("name").get<std::string>();
      const std::string text = buffer.at("text").get<std::string>();
      if (!DecodeText(text, "utf-8").error.empty()) return false;
      buffer.at("dirty").get<bool>();
      if (buffer.contains("languageMode")) buffer.at("languageMode").get<std::string>();
      if (buffer.contains("encoding") && !IsKnownEncoding(buffer.at("encoding").get<std::string>())) return false;
      if (buffer.contains("eol") && !IsLineEndingName(buffer.at("eol").get<std::string>())) return false;
    }
    active = root.at("active").get<uint64_t>();
    nextUntitled = root.at("nextUntitled").get<uint64_t>();
  } catch (const nlohmann::json::exception& error) {
    LogWarn(std::string("editor recovery: ") + error.what());
    return false;
  }

  for (const nlohmann::json& buffer : root.at("buffers")) {
    const std::string storedPath = buffer.at("path").get<std::string>();
    const bool storedDirty = buffer.at("dirty").get<bool>();
    std::string id = storedPath.empty() ? NewUntitledBuffer() : OpenDocument(storedPath, false, "text");
    if (id.empty()) id = NewUntitledBuffer();
    DocumentRecord* record = documents.FindById(id);
    if (record == nullptr) continue;
    if (storedPath.empty()) record->name = buffer.at("name").get<std::string>();
    if (!record->path.empty() && buffer.contains("encoding") && !storedDirty)
      ReopenWithEncoding(id, buffer.at("encoding").get<std::string>());
    if (buffer.contains("languageMode")) SetLanguageMode(id, buffer.at("languageMode").get<std::string>());
    if (!storedPath.empty() && !storedDirty && !record->path.empty()) continue;
    record->editor->SetText(buffer.at("text").get<std::string>());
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
  nextUntitledNumber = std::max(nextUntitledNumber, nextUntitled);
  if (active < documents.size()) documents.SetActive(documents.records[active]->id);
  recoveryPath = path;
  recoveryLock = std::move(lock);
  return true;
}

}  // namespace drelk
