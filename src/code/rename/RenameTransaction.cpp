/*
 * Rewrites a set of files in passes: check the targets, open a private backup folder, stage old
 * and new copies next to the targets, then swap the new copies in through the caller's `replace`.
 * No target's content is touched before the last pass, so an earlier failure leaves nothing to
 * restore. The file-local helpers report trouble by throwing; the catch block in RenameTransaction
 * turns that into `error` text and moves the old copies back with MoveReplace. Staging folders are
 * removed on both paths, while the backup folder stays.
 */
#include "code/rename/RenameTransaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/Paths.h"
#include "platform/Utf8.h"
#include "services/FileSystemOps.h"

namespace drelk {
namespace {

namespace stdfs = std::filesystem;

// Added to the clock value in a transaction id, so that two transactions of one process get
// different folder names even at the same clock reading.
std::atomic<uint64_t> g_transactions{0};

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

void RequireUtf8(const std::string& path) {
  if (!platform::IsValidUtf8(path)) Fail("Invalid UTF-8 in path: " + path);
}

// A read-only descriptor is enough for fsync, which lets one helper flush both files and folders.
// A failed close counts as a failed flush.
bool FlushPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The staged copies take the target's whole mode (an executable script stays executable)
// and, where allowed, its owner.
void TakeModeOf(const std::string& target, const std::string& staged) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    // A vanished target is left for the FileHoldsExactly check just before the swap to report.
    if (errno == ENOENT) return;
    throw stdfs::filesystem_error("status", target, std::error_code(errno, std::generic_category()));
  }
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  if (::chmod(staged.c_str(), st.st_mode & 07777) != 0)
    throw stdfs::filesystem_error("permissions", staged, std::error_code(errno, std::generic_category()));
  // An unprivileged process may not give files away; on EPERM the copy simply keeps the current
  // user as owner.
  if (::chown(staged.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM)
    throw stdfs::filesystem_error("permissions", staged, std::error_code(errno, std::generic_category()));
}

// Transaction and staging folders hold copies of the renamed files: only their owner may
// enter them, whatever the files' own modes.
void MakeExclusiveFolder(const stdfs::path& folder, const std::string& existsMessage) {
  // mkdir is itself the exclusivity test: it fails with EEXIST on whatever already has that name,
  // a symbolic link included, so an existing folder is never taken over.
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  if (errno == EEXIST) Fail(existsMessage);
  throw stdfs::filesystem_error("create_directory", folder, std::error_code(errno, std::generic_category()));
}

}  // namespace

// The source is flushed before the rename so that the target's name never leads to text not yet on
// disk. Failure of the folder flush returns false with the target already replaced; the earlier
// failures leave it as it was.
bool MoveReplace(const std::string& source, const std::string& target) {
  if (!FlushPath(source, O_RDONLY)) return false;
  if (::rename(source.c_str(), target.c_str()) != 0) return false;
  const std::string folder = stdfs::path(target).parent_path().string();
  return FlushPath(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
}

bool PathHasNoSymlink(const std::string& path) {
  const stdfs::path absolute = stdfs::absolute(path).lexically_normal();
  stdfs::path prefix;
  for (const stdfs::path& part : absolute) {
    prefix /= part;
    struct stat st {};
    // A prefix that does not exist passes, which a backup root not yet created relies on. For
    // /w/src/a.cpp the prefixes tested are /, /w, /w/src and the file itself.
    if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

bool FileHoldsExactly(const std::string& path, const std::string& expected) {
  struct stat st {};
  // Comparing sizes first spares reading a file that cannot match.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != expected.size()) return false;
  const ReadResult read = ReadWholeFile(path);
  return read.error.empty() && read.bytes == expected;
}

RenameResult RenameTransaction(const std::vector<FileRewrite>& files, const std::string& backupRoot,
                               const ReplaceFile& replace) {
  RenameResult result;
  if (files.empty()) {
    result.ok = true;
    return result;
  }
  // staging[i] belongs to files[i]; the swap and the rollback both rely on this shared index.
  std::vector<stdfs::path> staging;
  // Files below this index hold their new text, and the rollback visits exactly those.
  std::size_t replaced = 0;
  try {
    RequireUtf8(backupRoot);
    if (backupRoot.empty() || !PathHasNoSymlink(backupRoot)) Fail("Unsafe rename backup directory.");
    for (const FileRewrite& file : files) {
      RequireUtf8(file.path);
      struct stat st {};
      // A rename replaces one directory entry, so further hard links would go on showing the old
      // text.
      const bool single = ::stat(file.path.c_str(), &st) == 0 && st.st_nlink == 1;
      if (!PathHasNoSymlink(file.path) || !FileHoldsExactly(file.path, file.originalText) || !single) {
        Fail("File changed or is linked: " + file.path);
      }
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    const std::string id = std::to_string(now) + "-" + std::to_string(++g_transactions);
    if (!platform::CreateFolders(backupRoot, 0777))
      throw stdfs::filesystem_error("create_directories", backupRoot, std::error_code(errno, std::generic_category()));
    // The backups are kept until the user removes them: the root is private for good.
    if (::chmod(backupRoot.c_str(), 0700) != 0)
      throw stdfs::filesystem_error("permissions", backupRoot, std::error_code(errno, std::generic_category()));
    const stdfs::path transaction = stdfs::path(backupRoot) / id;
    MakeExclusiveFolder(transaction, "Cannot create exclusive rename backup.");
    stdfs::permissions(transaction, stdfs::perms::owner_write, stdfs::perm_options::add);
    result.backupDirectory = transaction.generic_string();

    nlohmann::json manifest = nlohmann::json::array();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const FileRewrite& file = files[i];
      const std::string index = std::to_string(i);
      // Staging in the target's own folder keeps the swap within one file system, which rename(2)
      // requires. The index keeps files of the same folder apart: file 0 in /w/src is staged in
      // /w/src/.drelk-rename-<id>-0.
      const stdfs::path folder = stdfs::path(file.path).parent_path() / (".drelk-rename-" + id + "-" + index);
      MakeExclusiveFolder(folder, "Cannot stage rename: " + file.path);
      // Recorded as soon as it exists, so the cleanup reaches it even if a write below fails.
      staging.push_back(folder);
      const std::string before = (folder / "before").string(), after = (folder / "after").string();
      const std::string original = (transaction / (index + ".original")).string();
      if (!WriteWholeFile(original, file.originalText) || !WriteWholeFile(before, file.originalText) ||
          !WriteWholeFile(after, file.newText)) {
        Fail("Cannot write rename snapshot: " + file.path);
      }
      TakeModeOf(file.path, original);
      TakeModeOf(file.path, before);
      TakeModeOf(file.path, after);
      manifest.push_back({{"file", file.path}, {"original", index + ".original"}});
    }
    const std::string manifestPath = (transaction / "manifest.json").string();
    // Written before the first swap, so a process that dies among the swaps leaves a list pairing
    // each path with its original.
    if (!WriteWholeFile(manifestPath, manifest.dump(2))) Fail("Cannot write rename manifest.");
    if (::chmod(manifestPath.c_str(), 0600) != 0)
      throw stdfs::filesystem_error("permissions", manifestPath, std::error_code(errno, std::generic_category()));
    for (std::size_t i = 0; i < files.size(); ++i) {
      const FileRewrite& file = files[i];
      // Staging takes time; the second check catches a file edited since the first one.
      if (!FileHoldsExactly(file.path, file.originalText)) Fail("Rename write failed or file changed: " + file.path);
      if (!replace((staging[i] / "after").string(), file.path)) {
        // A replace can fail after the new text is in place (the folder's flush): the file
        // is then put back with the others.
        if (FileHoldsExactly(file.path, file.newText)) ++replaced;
        Fail("Rename write failed or file changed: " + file.path);
      }
      ++replaced;
    }
    result.ok = true;
  } catch (const std::exception& e) {
    result.error = e.what();
    // Newest swap first. With `replaced` at 2 the loop visits 1 and 0, with 0 it does nothing.
    for (std::size_t i = replaced; i-- > 0;) {
      const FileRewrite& file = files[i];
      // A file someone has changed since its swap is not overwritten; the error names the backup
      // instead.
      if (!FileHoldsExactly(file.path, file.newText) || !MoveReplace((staging[i] / "before").string(), file.path)) {
        result.error += "\nCould not restore " + file.path + "; original retained in " + result.backupDirectory;
      }
    }
  }
  for (const stdfs::path& folder : staging) {
    std::error_code ignored;
    // A plain remove succeeds only on an empty folder; leftover copies, such as `before` after a
    // success, need remove_all. Failures here do not alter the result.
    if (!stdfs::remove(folder, ignored)) stdfs::remove_all(folder, ignored);
  }
  return result;
}

}  // namespace drelk
