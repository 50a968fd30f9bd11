#pragma once
// A prepared multi-file rename written as one transaction: every file must still hold the
// text the rename was computed from and be reached through no symbolic link; originals are
// kept in a backup folder with a manifest, old and new texts are staged beside each file, the
// files are replaced one by one by a durable rename, and a failure puts back what was
// already replaced. Main thread; never throws for the failures it describes.
#include <functional>
#include <string>
#include <vector>

namespace drelk {

struct FileRewrite {
  std::string path;
  std::string originalText;
  std::string newText;
};

struct RenameResult {
  bool ok = false;
  std::string error;
  std::string backupDirectory;
};

using ReplaceFile = std::function<bool(const std::string& source, const std::string& target)>;

RenameResult RenameTransaction(const std::vector<FileRewrite>& files, const std::string& backupRoot,
                               const ReplaceFile& replace);

// Moves `source` over `target` and makes the move durable (the file, then its folder, flushed).
bool MoveReplace(const std::string& source, const std::string& target);

// No prefix of the absolute, lexically normal path is a symbolic link.
bool PathHasNoSymlink(const std::string& path);

// A regular file (not followed if a link) with exactly these bytes.
bool FileHoldsExactly(const std::string& path, const std::string& expected);

}  // namespace drelk
