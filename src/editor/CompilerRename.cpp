// Workspace rename for a clangd reference list: a clangd "rename" request for the list's caret
// and the new name, answered in a later frame; its edits are applied only to files that still
// hold the snapshot text clangd answered for and that lie inside the workspace.
#include <filesystem>
#include <system_error>

#include "editor/EditorService.h"
#include "editor/RenamePlan.h"

namespace drelk {

namespace {

namespace fs = std::filesystem;

using Result = EditorService::RenameResult;

// `pending` is set only while the reply is awaited; other refusals are final for that call.
Result Refuse(std::string message, bool pending = false) {
  Result result;
  result.message = std::move(message);
  result.pending = pending;
  return result;
}

}  // namespace

// Meant to be called repeatedly with the same arguments. The first call sends the request, later
// ones report pending until renameReply is there, and then the plan is built. Each file must pass
// its checks before FinishRename gets the plan, so one bad file stops the whole rename.
Result EditorService::CompilerRename(uint64_t requestId, const std::string& newName, bool apply) {
  ClangdSession* session = clangd.Session();
  if (!session || !references || !references->clangdReply || references->requestId != requestId ||
      references->cancelled)
    return Refuse("The symbol request changed. Start Rename again.");
  const ClangdReply& symbolReply = *references->clangdReply;
  DocumentRecord* source = documents.FindById(symbolReply.documentKey);
  if (!source || source->editor->text_revision != symbolReply.revision ||
      symbolReply.generation != session->RequestGeneration())
    return Refuse("A document changed. Start Rename again.");
  // Another list or another name starts a new preview. Applying is refused at this point, since no
  // edits for this name have been seen yet.
  if (requestId != renameForReferences || newName != renameNewName || renameRequest == 0) {
    if (apply) return Refuse("Preview this name before applying.");
    // Dropped first, so an answer for the previous name cannot be taken for the new one.
    renameReply.reset();
    renameForReferences = requestId;
    renameNewName = newName;
    renameRequest = RequestClangd(*source, "rename", symbolReply.offset, newName);
    if (renameRequest == 0) return Refuse(session->Status());
  }
  if (!renameReply) return Refuse("Preparing compiler rename preview\u2026", true);

  const ClangdReply reply = *renameReply;
  if (reply.stale || reply.generation != session->RequestGeneration())
    return Refuse("A document changed. Start Rename again.");
  if (!reply.error.empty()) return Refuse(reply.error);
  if (reply.edits.empty()) return Refuse("The server returned no rename edits.");

  Result result;
  std::vector<RenamePlanEntry> plan;
  for (const auto& [path, snapshot] : reply.files) {
    std::error_code error;
    const fs::path root = workspaceRoot.empty() ? fs::path() : fs::weakly_canonical(workspaceRoot, error);
    if (root.empty() || error) return Refuse("Cannot validate workspace.");
    // Resolves links and dot segments, so a link inside the workspace is judged by the place it
    // points to.
    const fs::path target = fs::weakly_canonical(path, error);
    // With root /w/app, a target of /w/lib/a.h becomes ../lib/a.h, and the ".." part refuses it
    // below.
    const fs::path relative = error ? fs::path() : target.lexically_relative(root);
    if (error || relative.empty() || relative.is_absolute()) return Refuse("Cannot validate rename target: " + path);
    for (const fs::path& part : relative)
      if (part == "..") return Refuse("Rename target is outside the workspace: " + path);

    DocumentRecord* open = documents.FindByPath(path);
    if (open) {
      if (open->editor->read_only || DocumentText(open->id) != snapshot.text)
        return Refuse("Open buffer changed: " + path);
      // Equal text is not enough: the snapshot must come from this same buffer at this same
      // revision.
      if ((!snapshot.documentKey.empty() && snapshot.documentKey != open->id) ||
          snapshot.revision != open->editor->text_revision)
        return Refuse("Open buffer version changed: " + path);
    } else {
      // A document key means clangd saw an open buffer, whose text need not be what is on disk.
      if (!snapshot.documentKey.empty()) return Refuse("An affected buffer was closed. Preview again.");
      if (ReadFileForCompare(path) != snapshot.text) return Refuse("File changed on disk: " + path);
    }
    if (AlternatePathOf(*this, path, open)) return Refuse("Close alternate paths to the same file: " + path);

    std::string newText = snapshot.text;
    // Edits go in from the back, because their offsets refer to the untouched snapshot. Renaming a
    // to count in "int a = a;" replaces 8 to 9 first, so 4 to 5 still fits; from the front the
    // second would have moved by four. This relies on each file's edits being listed in ascending
    // order.
    for (auto edit = reply.edits.rbegin(); edit != reply.edits.rend(); ++edit) {
      if (edit->path != path) continue;
      // Each edit must put exactly the new name over a non-empty range; anything else refuses the
      // rename.
      if (edit->newText != newName || edit->start >= edit->end || edit->end > snapshot.text.size())
        return Refuse("Unsupported compiler rename edit.");
      newText.replace(edit->start, edit->end - edit->start, edit->newText);
      ++result.occurrences;
    }
    result.files.push_back(path);
    plan.push_back({path, snapshot.text, std::move(newText), open});
  }
  return FinishRename(*this, plan, apply, true, std::move(result));
}

}  // namespace drelk
