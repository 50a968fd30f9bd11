/*
 * Turns control requests into JSON replies on the thread that built the dispatcher. Two entry
 * points share the thread and unlock checks: one hands the request to the installed handler, the
 * other checks the request's outer fields and runs a built-in method. Built-in methods go through
 * one router, which settles the access level before a workspace file or the editor is touched.
 * They report failure by throwing; the second entry point turns that into an error object, while a
 * direct caller of the router gets the exception itself.
 */
#include "services/ControlDispatcher.h"

#include <set>

namespace drelk {

ControlDispatcher::ControlDispatcher(std::string workspacePath, ControlEditor& editor, EventBus& events)
    : mainThread_(std::this_thread::get_id()), workspacePath_(std::move(workspacePath)), editor_(editor), events_(events) {
  // Uses the member because the parameter has already been moved from. The folder need not exist:
  // weakly_canonical resolves the part that does and normalizes the rest.
  primaryRoot_ = std::filesystem::weakly_canonical(std::filesystem::path(workspacePath_));
  roots_ = {primaryRoot_};
}

nlohmann::json ControlDispatcher::HandleQueuedCall(ControlAccess access, const nlohmann::json& request) {
  if (std::this_thread::get_id() != mainThread_)
    return MakeErrorObject("wrong_thread", "Control calls must run on the main thread");
  try {
    if (unlocked_ && !unlocked_()) return MakeErrorObject("app_locked", "Unlock drelk to access the workspace");
    if (!handler_) return MakeErrorObject("unavailable", "No plugin interfaces are exported");
    return handler_(access, request);
  } catch (...) {
    // Exceptions of every type end here and lose their text, so the caller sees one fixed message.
    return MakeErrorObject("invalid_argument", "Invalid plugin interface request");
  }
}

nlohmann::json ControlDispatcher::ExecuteControlCall(ControlAccess access, const nlohmann::json& request) {
  if (std::this_thread::get_id() != mainThread_)
    return MakeErrorObject("wrong_thread", "Control calls must run on the main thread");
  if (unlocked_ && !unlocked_()) return MakeErrorObject("app_locked", "Unlock drelk to access the workspace");
  try {
    CheckAllowedKeys(request, {"id", "method", "params"});
    const auto id = request.find("id");
    // Checked before the method runs, so a bad id is refused without side effects. The limit
    // counts bytes: 128 ASCII letters pass, 65 two-byte letters do not.
    if (id != request.end() && (!id->is_string() || id->get_ref<const std::string&>().size() > 128))
      throw Failure("invalid_argument", "id must be a string of at most 128 bytes");
    const auto params = request.find("params");
    const std::string method = RequireString(request, "method", 64);
    nlohmann::json reply = {{"ok", true},
                            {"result", DispatchControlMethod(access, method,
                                                             params != request.end() ? *params : nlohmann::json::object())}};
    if (id != request.end()) reply["id"] = *id;
    return reply;
  } catch (const Failure& failure) {
    nlohmann::json error = MakeErrorObject(failure.code(), failure.what());
    if (!failure.details().is_null()) error["error"]["details"] = failure.details();
    return error;
  } catch (const nlohmann::json::exception&) {
    // nlohmann's exceptions derive from std::exception, so this handler must stay ahead of the
    // next one to keep its own code.
    return MakeErrorObject("invalid_argument", "Invalid JSON parameter type");
  } catch (const std::exception&) {
    return MakeErrorObject("io_error", "Workspace operation failed");
  }
}

namespace {

// Only announces names; DispatchControlMethod enforces access separately, so a new method needs
// both places changed. Telemetry gets 3 names, Edit 11, other access 6.
nlohmann::json MethodsFor(ControlAccess access) {
  nlohmann::json methods = {"status", "capabilities"};
  if (access == ControlAccess::Telemetry) {
    methods.push_back("telemetry.publish");
    return methods;
  }
  for (const char* name : {"project.info", "project.list", "file.read", "editor.list"}) methods.push_back(name);
  if (access == ControlAccess::Edit)
    for (const char* name : {"editor.open", "file.edit", "file.create", "file.save", "file.delete"})
      methods.push_back(name);
  return methods;
}

// The text after the last '/' of a folder's path.
std::string LastElement(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

nlohmann::json ControlDispatcher::DispatchControlMethod(ControlAccess access, const std::string& method,
                                                        const nlohmann::json& params) {
  if (method == "telemetry.publish") {
    Require(access == ControlAccess::Telemetry, "forbidden", "Telemetry capability required");
    return PublishTelemetry(params);
  }
  if (method == "capabilities" || method == "status") {
    CheckAllowedKeys(params, {});
    return {{"version", 1}, {"methods", MethodsFor(access)}, {"file_limit", 262144u}, {"edit_mode", "buffer_only"}};
  }
  // From here on Telemetry is refused whatever the name, so an unknown method gives it
  // "forbidden", not "unknown_method".
  Require(access != ControlAccess::Telemetry, "forbidden", "Workspace read capability required");
  if (method == "project.info") {
    CheckAllowedKeys(params, {});
    nlohmann::json folders = nlohmann::json::array();
    // The path shown is the prefix callers use to select the folder: index 0 gives ".", index 1
    // gives "@2".
    for (std::size_t i = 0; i < roots_.size(); ++i)
      folders.push_back({{"name", LastElement(roots_[i].string())}, {"path", i == 0 ? std::string(".") : "@" + std::to_string(i + 1)}});
    const std::string root = roots_.empty() ? std::string() : primaryRoot_.string();
    return {{"root", root}, {"name", LastElement(root)}, {"folders", folders}};
  }
  if (method == "project.list") return ListWorkspaceDirectory(params);
  if (method == "editor.list") return ListEditorDocuments(params);
  static const std::set<std::string, std::less<>> kPathMethods = {"file.read", "file.edit", "editor.open",
                                                                   "file.create", "file.save", "file.delete"};
  // Tested before the access level, so without Edit access a misspelt name reports
  // "unknown_method" while "file.edit" reports "forbidden".
  if (!kPathMethods.contains(method)) throw Failure("unknown_method", "Unknown control method");
  Require(method == "file.read" || access == ControlAccess::Edit, "forbidden", "Editor capability required");
  if (method == "file.read") return ReadFileExcerpt(params);
  if (method == "file.edit") return EditFile(params);
  if (method == "file.save") return SaveFile(params);
  if (method == "file.create") return CreateFile(params);
  if (method == "file.delete") return DeleteFile(params);
  // Only "editor.open" is left here. A name added to kPathMethods without its own branch above
  // would fall through and open the file.
  CheckAllowedKeys(params, {"path"});
  const std::filesystem::path path = ResolveWorkspacePath(RequireString(params, "path", 4096), false);
  (void)ReadCurrentText(path);  // binary, invalid or oversized text opens no editor
  const std::string id = editor_.OpenDocument(path.string(), true, "");
  Require(!id.empty(), "io_error", "Cannot open file");
  editor_.RequestFocus(editor_.ActiveDocumentId());
  return {{"id", id}};
}

nlohmann::json ControlDispatcher::ListEditorDocuments(const nlohmann::json& params) const {
  CheckAllowedKeys(params, {});
  nlohmann::json out = nlohmann::json::array();
  const std::string active = editor_.ActiveDocumentId();
  for (const ControlDocument& document : editor_.ListDocuments()) {
    // Caps the entries listed, not the documents examined: skipped ones do not count towards 1024.
    if (out.size() >= 1024) break;
    if (document.path.empty()) continue;
    // Only documents the path policy would let a caller name are listed.
    std::string workspacePath;
    // A refusal arrives as an exception, and catching it inside the loop drops that one document
    // instead of failing the whole list.
    try {
      workspacePath = ToWorkspacePath(std::filesystem::weakly_canonical(std::filesystem::path(document.path)));
      (void)ResolveWorkspacePath(workspacePath, false);
    } catch (...) {
      continue;
    }
    out.push_back({{"id", document.id}, {"path", workspacePath}, {"dirty", document.dirty}, {"active", document.id == active}});
  }
  return out;
}

}  // namespace drelk
