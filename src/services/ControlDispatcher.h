#pragma once
// The main-thread side of the control API: network calls go to the interface handler that
// the scripting host installs, after the thread and workspace-lock checks.
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/ControlCall.h"
#include "services/ControlEditor.h"
#include "services/ControlSnapshots.h"

namespace drelk {

class EventBus;

// Tests run `hook` in "file.create" between the existence check and the creation, to swap
// the parent folder meanwhile.
void SetBeforeCreateHookForTesting(void (*hook)(const std::filesystem::path& path));

class ControlDispatcher {
 public:
  using InterfaceHandler = std::function<nlohmann::json(ControlAccess, const nlohmann::json&)>;

  // Construct on the main thread: that thread alone may run calls. Folder 1 is the weakly
  // canonical form of `workspacePath` until SetWorkspaceRoots says otherwise. The editor
  // outlives the dispatcher.
  ControlDispatcher(std::string workspacePath, ControlEditor& editor, EventBus& events);

  // True while the workspace may be accessed; empty means always.
  void SetWorkspaceUnlockedCheck(std::function<bool()> check) { unlocked_ = std::move(check); }
  void SetInterfaceHandler(InterfaceHandler handler) { handler_ = std::move(handler); }
  bool HasInterfaceHandler() const { return static_cast<bool>(handler_); }

  // Serves one call that arrived over the network; never throws.
  nlohmann::json HandleQueuedCall(ControlAccess access, const nlohmann::json& request);
  // Runs a built-in control method for a script ({"method", "params", "id"}); failures come
  // back as error objects.
  nlohmann::json ExecuteControlCall(ControlAccess access, const nlohmann::json& request);
  // The method's result, or Failure.
  nlohmann::json DispatchControlMethod(ControlAccess access, const std::string& method, const nlohmann::json& params);

  const std::string& workspacePath() const { return workspacePath_; }

  // Workspace paths: '/'-separated, relative to folder 1, "@N" first selecting folder N.
  // The workspace folders in the workspace model's order; a folder whose canonical form
  // cannot be computed keeps its place (so @N stays aligned) with its lexical absolute form.
  void SetWorkspaceRoots(const std::vector<std::string>& folders);
  const std::vector<std::filesystem::path>& roots() const { return roots_; }
  const std::filesystem::path& primaryRoot() const { return primaryRoot_; }
  const SnapshotStore& snapshots() const { return snapshots_; }
  // The workspace path of an absolute path ("../" when it lies in no folder). Throws
  // std::range_error when the result would not be UTF-8.
  std::string ToWorkspacePath(const std::filesystem::path& path) const;
  // The weakly canonical absolute path of a workspace path that passes every check; throws
  // Failure "forbidden" otherwise.
  std::filesystem::path ResolveWorkspacePath(const std::string& workspacePath, bool allowMissingLeaf) const;
  // The bytes of a regular file of at most 256 KiB, opened beneath its workspace folder
  // without following any link; throws Failure.
  std::string ReadTextFile(const std::filesystem::path& path) const;
  // One level of a workspace directory: {"entries": [...], "truncated": bool}, leaving out
  // every entry the path policy refuses.
  nlohmann::json ListWorkspaceDirectory(const nlohmann::json& params) const;
  // The id of the first open document that is the same file as `path` (by device and inode,
  // so other spellings and links match); "" when none is.
  std::string FindOpenDocument(const std::filesystem::path& path) const;
  // What the editor shows for `path` when a document holds it, else the file's bytes; at most
  // 256 KiB, no NUL byte, valid UTF-8; throws Failure.
  std::string ReadCurrentText(const std::filesystem::path& path) const;

 private:
  nlohmann::json ListEditorDocuments(const nlohmann::json& params) const;
  // "file.read": an excerpt of at most 200 lines and 32 KiB with a new read revision.
  nlohmann::json ReadFileExcerpt(const nlohmann::json& params);
  // "file.edit", "file.save", "file.create", "file.delete".
  nlohmann::json EditFile(const nlohmann::json& params);
  nlohmann::json SaveFile(const nlohmann::json& params);
  nlohmann::json CreateFile(const nlohmann::json& params);
  nlohmann::json DeleteFile(const nlohmann::json& params);
  // A save-only revision of the buffer or file as it now stands.
  uint64_t RememberSnapshot(const std::filesystem::path& path, const std::string& diskText);
  // The live snapshot of `revision` when path, text, buffer and disk all still hold; throws
  // Failure otherwise.
  const ReadSnapshot& CheckRevision(const std::filesystem::path& path, uint64_t revision,
                                    const std::string& current) const;
  // Checks one batch and publishes it as "control.telemetry".
  nlohmann::json PublishTelemetry(const nlohmann::json& params);

  std::thread::id mainThread_;
  std::string workspacePath_;
  ControlEditor& editor_;
  EventBus& events_;
  std::function<bool()> unlocked_;
  InterfaceHandler handler_;
  std::filesystem::path primaryRoot_;
  std::vector<std::filesystem::path> roots_;
  SnapshotStore snapshots_;
};

}  // namespace drelk
