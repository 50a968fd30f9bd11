// The control methods that change files: exact edits of the editor buffer against a read
// revision, saving it, and creating or deleting a file. Only "file.save" writes a buffer.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "services/ControlDispatcher.h"

namespace fs = std::filesystem;

namespace drelk {
namespace {

// 256 KiB. DispatchControlMethod reports the same number as "file_limit", so the two must change
// together.
constexpr std::size_t kTextLimit = 262144;
constexpr std::size_t kExcerptBytes = 32768;
// Sent with the revision that follows an edit. Its read range is empty, so a further anchored edit
// against it ends in PartialRead.
constexpr const char* kNextEdit = "Call file_read for the next anchor before another file_edit. This revision is for file_save.";

// Accepts a whole number in either JSON form, so 3 and 3.0 both give 3 while 2.5 is refused. The
// upper bound is 2^53 - 1, up to which a double holds each integer exactly; beyond it two
// revisions could read as the same value.
uint64_t RevisionOf(const nlohmann::json& params) {
  const auto found = params.find("revision");
  Require(found != params.end() && found->is_number(), "invalid_argument", "A read revision is required");
  const double value = found->get<double>();
  Require(std::isfinite(value) && value == std::floor(value) && value >= 1 && value <= 9007199254740991.0,
          "invalid_argument", "Invalid read revision");
  return static_cast<uint64_t>(value);
}

// Counts in the half-open range [begin, end), with an end past the text cut to its size.
std::size_t CountNewlines(const std::string& text, std::size_t begin, std::size_t end) {
  std::size_t n = 0;
  for (std::size_t i = begin; i < end && i < text.size(); ++i) n += text[i] == '\n';
  return n;
}

// Builds the error that tells the caller which file_read would cover the anchor. It relies on
// EditFile having found a nonempty oldText at `pos`; an empty one would make n - 1 wrap around.
[[noreturn]] void PartialRead(const ReadSnapshot& snapshot, uint64_t revision, const std::string& current,
                              std::size_t pos, const std::string& oldText, const std::string& replacement) {
  // RememberSnapshot sets no read range, and 0 to 0 is how such a revision is recognized.
  const bool saveOnly = snapshot.readBegin == 0 && snapshot.readEnd == 0;
  std::string message = saveOnly ? "This revision is for file_save, not another edit. "
                                 : "The old_text anchor is outside this revision's read excerpt. ";
  const std::size_t n = oldText.size();
  const uint64_t line = 1 + CountNewlines(current, 0, pos);
  const uint64_t extra = CountNewlines(oldText, 0, n - 1);
  const std::size_t lastBreak = pos == 0 ? std::string::npos : current.rfind('\n', pos - 1);
  const std::size_t lineStart = lastBreak == std::string::npos ? 0 : lastBreak + 1;
  // 199 further lines plus the first make the 200-line limit. Bytes are measured from the start of
  // the anchor's first line, since a read begins there and not at the anchor.
  if (extra <= 199 && pos + n - lineStart <= kExcerptBytes) {
    message += "Call file_read on the same path with start_line=" + std::to_string(line) +
               " and end_line=" + std::to_string(line + extra) + ". ";
  } else {
    message +=
        "Choose a smaller unique old_text anchor wholly visible in a file_read of at most 200 lines and 32 KiB from "
        "the starting line. ";
  }
  message += "Use that read's revision and copy old_text exactly from its returned text. Do not retry file_edit until "
             "the read succeeds.";
  throw Failure("partial_read", message,
                {{"stage", "host_snapshot"},
                 {"reason", saveOnly ? "save_only_revision" : "anchor_outside_read"},
                 {"revision", revision},
                 {"read_begin", snapshot.readBegin},
                 {"read_end", snapshot.readEnd},
                 {"anchor_begin", static_cast<uint64_t>(pos)},
                 {"anchor_end", static_cast<uint64_t>(pos + n)},
                 {"start_line", static_cast<int64_t>(line)},
                 {"end_line", static_cast<int64_t>(line + extra)},
                 {"old_text_bytes", static_cast<uint64_t>(n)},
                 {"replacement_bytes", static_cast<uint64_t>(replacement.size())}});
}

// openat2 beneath `dir`, refusing every link and every escape; glibc 2.36 has no wrapper.
int OpenFolderBeneath(int dir, const std::string& relative) {
  // A file directly in the workspace folder has the parent ".". The duplicate lets the caller
  // close `dir` and the result separately, as in the other case. Failure is a negative result.
  if (relative.empty() || relative == ".") return ::dup(dir);
  open_how how{};
  how.flags = static_cast<uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
}

void (*g_beforeCreate)(const fs::path&) = nullptr;

}  // namespace

void SetBeforeCreateHookForTesting(void (*hook)(const fs::path& path)) { g_beforeCreate = hook; }

// Text is read back after the change instead of taken from the caller, so CheckRevision later
// compares it with text obtained the same way. The disk text comes from the caller: a file changed
// on disk since the original read still causes a conflict.
uint64_t ControlDispatcher::RememberSnapshot(const fs::path& path, const std::string& diskText) {
  snapshots_.MakeRoom();
  ReadSnapshot snapshot;
  snapshot.path = path.string();
  snapshot.text = ReadCurrentText(path);
  snapshot.bufferId = FindOpenDocument(path);
  snapshot.diskText = diskText;
  return snapshots_.Insert(std::move(snapshot));
}

// The reference points into the snapshot store, so it must not be used after the revision is
// erased.
const ReadSnapshot& ControlDispatcher::CheckRevision(const fs::path& path, uint64_t revision,
                                                     const std::string& current) const {
  const ReadSnapshot* snapshot = snapshots_.Find(revision);
  Require(snapshot != nullptr, "conflict", "Snapshot expired; read the file again");
  // The buffer id is compared as well as the text: a file read while closed has "" there, and
  // opening it afterwards makes the revision a conflict even if the text is equal.
  Require(snapshot->path == path.string() && snapshot->text == current && snapshot->bufferId == FindOpenDocument(path),
          "conflict", "File or buffer changed since read");
  // Needed even when a buffer is open, because `current` then comes from the editor and says
  // nothing about the file on disk.
  Require(ReadTextFile(path) == snapshot->diskText, "conflict", "Disk changed since snapshot; review and read again");
  return *snapshot;
}

nlohmann::json ControlDispatcher::EditFile(const nlohmann::json& params) {
  CheckAllowedKeys(params, {"path", "revision", "old_text", "text"});
  const fs::path path = ResolveWorkspacePath(RequireString(params, "path", 4096), false);
  const std::string current = ReadCurrentText(path);
  const uint64_t revision = RevisionOf(params);
  const ReadSnapshot& snapshot = CheckRevision(path, revision, current);
  const std::string text = RequireString(params, "text", kTextLimit);
  std::string edited;
  if (params.contains("old_text")) {
    const std::string oldText = RequireString(params, "old_text", kTextLimit);
    Require(!oldText.empty(), "invalid_argument", "old_text must be a nonempty exact anchor from file_read");
    const std::size_t pos = current.find(oldText);
    // The second search starts one byte on, so overlapping matches count as duplicates: "aa" in
    // "aaa" is found at 0 and 1 and refused.
    Require(pos != std::string::npos && current.find(oldText, pos + 1) == std::string::npos, "conflict",
            "old_text must match exactly once; read a larger unique anchor");
    if (pos < snapshot.readBegin || pos + oldText.size() > snapshot.readEnd)
      PartialRead(snapshot, revision, current, pos, oldText, text);
    // The subtraction cannot wrap because oldText was found inside current. At exactly 262144
    // bytes, replacing 10 bytes by 10 passes and by 11 fails.
    Require(current.size() - oldText.size() + text.size() <= kTextLimit, "invalid_argument",
            "Edited file exceeds 256 KiB");
    edited = current.substr(0, pos) + text + current.substr(pos + oldText.size());
  } else {
    Require(snapshot.readBegin == 0 && snapshot.readEnd == current.size(), "partial_read",
            "Whole-file replacement requires a complete untruncated read. Use old_text and text to replace only the "
            "exact excerpt you read.");
    edited = text;
  }
  // Text read from the file's raw bytes starts with the byte-order mark that the document's
  // encoding writes by itself; kept, the save would write it twice. An open buffer's text
  // holds no such mark, so a U+FEFF there is text.
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (snapshot.bufferId.empty() && current.starts_with(kMark) && edited.starts_with(kMark)) edited.erase(0, 3);
  // Copied because the new snapshot needs it after the old one has been erased.
  const std::string diskText = snapshot.diskText;
  const std::string id = editor_.OpenDocument(path.string(), false, "text");
  Require(!id.empty() && editor_.ReplaceDocumentText(id, edited), "io_error", "Cannot update buffer");
  // The buffer has moved on, so the old revision is spent even if the edit changed nothing.
  snapshots_.Erase(revision);
  const uint64_t next = RememberSnapshot(path, diskText);
  return {{"id", id}, {"saved", false}, {"dirty", true}, {"revision", next}, {"next_edit", kNextEdit}};
}

nlohmann::json ControlDispatcher::SaveFile(const nlohmann::json& params) {
  CheckAllowedKeys(params, {"path", "revision"});
  const fs::path path = ResolveWorkspacePath(RequireString(params, "path", 4096), false);
  const std::string current = ReadCurrentText(path);
  const uint64_t revision = RevisionOf(params);
  CheckRevision(path, revision, current);
  const std::string id = FindOpenDocument(path);
  Require(!id.empty(), "invalid_argument", "No open editor buffer to save");
  Require(editor_.SaveDocument(id), "io_error", "Cannot save buffer");
  // The snapshot's disk text predates the save, so the revision is used up and another save needs
  // a new one.
  snapshots_.Erase(revision);
  return {{"id", id}, {"saved", true}, {"dirty", false}};
}

nlohmann::json ControlDispatcher::CreateFile(const nlohmann::json& params) {
  CheckAllowedKeys(params, {"path", "text"});
  const fs::path path = ResolveWorkspacePath(RequireString(params, "path", 4096), true);
  const std::string text = RequireString(params, "text", kTextLimit);
  struct stat st {};
  // lstat does not follow links, so even a dangling link counts as an existing file.
  if (::lstat(path.c_str(), &st) == 0) throw Failure("conflict", "File already exists");
  // ENOTDIR passes on: a parent that is not a directory is reported when opening it fails below.
  // Other errors reach ExecuteControlCall's general handler as "io_error".
  if (errno != ENOENT && errno != ENOTDIR) throw std::runtime_error("status query failed");
  if (g_beforeCreate) g_beforeCreate(path);

  // The parent is opened beneath its workspace folder without following any link, and the
  // file made inside that very folder: a parent swapped for a link since the check above
  // cannot move the new file out of the workspace.
  const fs::path* root = nullptr;
  for (const fs::path& candidate : roots_) {
    // The comparison goes by path components, not by text: /w/ab relative to /w/a is ../ab, so it
    // is not taken as lying in that folder.
    const fs::path relative = path.lexically_relative(candidate);
    if (!relative.empty() && !relative.is_absolute() && *relative.begin() != "..") {
      root = &candidate;
      break;
    }
  }
  Require(root != nullptr, "io_error", "Cannot create file; parent directory must exist");
  const int rootFd = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  Require(rootFd >= 0, "io_error", "Cannot create file; parent directory must exist");
  // With root /w, the file /w/a/b.txt gives "a" and /w/b.txt gives ".".
  const int parent = OpenFolderBeneath(rootFd, path.parent_path().lexically_relative(*root).string());
  ::close(rootFd);
  Require(parent >= 0, "io_error", "Cannot create file; parent directory must exist");
  // O_EXCL makes the existence check and the creation one step, so a file that appeared since the
  // lstat is never opened or overwritten.
  const int fd = ::openat(parent, path.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // Saved at once because the close that follows may change errno.
  const int error = errno;
  ::close(parent);
  if (fd < 0 && error == EEXIST) throw Failure("conflict", "File already exists");
  Require(fd >= 0, "io_error", "Cannot create file; parent directory must exist");
  ::close(fd);

  const std::string id = editor_.OpenDocument(path.string(), false, "text");
  Require(!id.empty(), "io_error", "Cannot create file; parent directory must exist");
  Require(editor_.SetDocumentText(id, text), "io_error", "File created but buffer update failed");
  // The new file is still empty on disk and the text lives only in the buffer, so "" is the disk
  // state that "file.save" will check for.
  const uint64_t revision = RememberSnapshot(path, "");
  return {{"id", id}, {"saved", false}, {"dirty", true}, {"created", true}, {"revision", revision}};
}

nlohmann::json ControlDispatcher::DeleteFile(const nlohmann::json& params) {
  CheckAllowedKeys(params, {"path"});
  const fs::path path = ResolveWorkspacePath(RequireString(params, "path", 4096), false);
  struct stat st {};
  // A symbolic link is not a regular file to lstat, so it is refused along with directories.
  Require(::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "invalid_argument",
          "Expected a regular file; directories cannot be deleted");
  const std::string message = editor_.DeleteEntry(path.string());
  if (!message.empty()) throw Failure("conflict", message);
  // Done only after a successful delete. Without it, old revisions would stay tied to a path that
  // a new file may take.
  snapshots_.EraseSnapshotsOfPath(path.string());
  return {{"path", ToWorkspacePath(path)}, {"deleted", true}};
}

}  // namespace drelk
