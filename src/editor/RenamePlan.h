#pragma once
// What both rename backends share: the per-file plan they compute and the commit that writes it.
#include <string>
#include <vector>

#include "editor/EditorService.h"

namespace drelk {

// One affected file: the text every check was made against and the text after all
// replacements; `document` is the open document of the path, if any.
struct RenamePlanEntry {
  std::string path;
  std::string expectedText;
  std::string newText;
  DocumentRecord* document = nullptr;
};

// Other open documents naming the same file as `path` under another path (a link); the first
// found, or null. `self` is skipped.
DocumentRecord* AlternatePathOf(EditorService& service, const std::string& path, const DocumentRecord* self);

// Writes the plan: the files that are not open through the rename transaction (backups under
// the workspace's ".drelk/rename-backup"), then the open documents as one undo step each.
// `compiler` selects the clangd backend's bookkeeping. False with `result.message` when the
// transaction refused; nothing else changes then.
bool CommitRename(EditorService& service, const std::vector<RenamePlanEntry>& plan, bool compiler,
                  EditorService::RenameResult& result);

// The end of both backends once every file passed its checks: a preview succeeds as it is;
// with `apply` the plan is committed, and a refused commit reports no occurrences or files.
// Either names the open documents that take the change in their buffers, unsaved.
EditorService::RenameResult FinishRename(EditorService& service, const std::vector<RenamePlanEntry>& plan,
                                         bool apply, bool compiler, EditorService::RenameResult result);

// "N open documents were changed in their buffers and left unsaved: ..." (or would be, for a
// preview); empty for none.
std::string UnsavedNote(const std::vector<std::string>& paths, bool applied);

}  // namespace drelk
