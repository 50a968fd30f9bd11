// The document functions of drelk.editor: how a document maps to bytes and colours, bringing
// documents in (untitled, created, chosen in a dialog), and ending or moving them (saving,
// closing, renaming, deleting) without losing unsaved work. The work is the editor service's.
#include <exception>
#include <string>
#include <tuple>
#include <vector>

#include "editor/EditorService.h"
#include "ui/codeedit/LanguageDefinition.h"
#include "editor/LanguageRegistry.h"
#include "script/Sol.h"
#include "lua/api/EditorFamily.h"
#include "services/FileDialogs.h"
#include "services/TextEncoding.h"
#include "ui/InputQueue.h"

namespace drelk {
namespace {

using Outcome = std::tuple<bool, std::string>;

// The service reports failure as a text, so an empty message means success: "" gives {true, ""}
// and "locked" gives {false, "locked"}. Lua receives the tuple as two return values.
Outcome FromMessage(const std::string& message) { return {message.empty(), message}; }

// Three cases end in "Plain Text": no language registry is attached, the record yields no lookup
// key, or the registry has no definition for the key.
std::string LanguageName(const EditorService& service, const DocumentRecord& record) {
  const std::string key = LanguageLookupKey(record);
  if (service.languages == nullptr || key.empty()) return "Plain Text";
  const LanguageDefinition* definition = service.languages->FindDefinition(key);
  return definition ? definition->name : "Plain Text";
}

// An unknown buffer is no error. The table then has the same seven keys, with empty strings and
// false, so a script can read the fields without testing for nil.
sol::table FormatTable(sol::this_state state, EditorService& service, const std::string& buffer) {
  sol::state_view lua(state);
  sol::table table = lua.create_table(0, 7);
  const DocumentRecord* record = service.documents.FindById(buffer);
  table["encoding"] = record ? record->encoding : std::string();
  table["eol"] = record ? record->lineEnding : std::string();
  table["language"] = record ? LanguageName(service, *record) : std::string();
  table["language_mode"] = record ? record->languageMode : std::string();
  // The test of record comes first in each of these three lines, so a null record gives false and
  // is not dereferenced.
  table["assumed"] = record && record->encodingAssumed;
  table["ascii"] = record && record->asciiOnly;
  table["dirty"] = record && service.IsDocumentDirty(buffer);
  return table;
}

// Works for any container with size() whose entries have an id and a label; both the encodings and
// the language modes are listed through it.
template <typename Entries>
sol::table ChoiceTable(sol::this_state state, const Entries& entries) {
  sol::state_view lua(state);
  sol::table table = lua.create_table(static_cast<int>(entries.size()), 0);
  int index = 0;
  // The index is raised before use because Lua arrays start at 1: the first entry lands at 1, not
  // 0.
  for (const auto& entry : entries) table[++index] = lua.create_table_with("id", entry.id, "label", entry.label);
  return table;
}

sol::table ListTable(sol::this_state state, EditorService& service) {
  sol::state_view lua(state);
  const std::vector<DocumentSummary> summaries = service.ListDocuments();
  sol::table list = lua.create_table(static_cast<int>(summaries.size()), 0);
  int index = 0;
  for (const DocumentSummary& summary : summaries) {
    // The summary does not supply the revision, so the record is looked up again by id. The lookup
    // can come back null, which the revision line below turns into 0.
    const DocumentRecord* record = service.documents.FindById(summary.id);
    sol::table entry = lua.create_table(0, 6);
    entry["id"] = summary.id;
    entry["path"] = summary.path;
    entry["name"] = summary.title;
    entry["dirty"] = summary.dirty;
    entry["active"] = summary.id == service.documents.ActiveId();
    // Stored as a double, the number type of Lua, which holds whole numbers exactly up to 2^53.
    entry["revision"] = record ? static_cast<double>(record->editor->text_revision) : 0.0;
    list[++index] = entry;
  }
  return list;
}

// The first result is a table in every case, so a script can walk it before looking at the error.
// A non-empty second result means that the dialog reported an error or threw.
std::tuple<sol::table, std::string> PromptOpenFiles(sol::this_state state) {
  sol::state_view lua(state);
  sol::table paths = lua.create_table();
  try {
    FileSelection selection = ShowSelectFilesDialog();
    if (!selection.error.empty()) return {paths, selection.error};
    int index = 0;
    for (const std::string& path : selection.paths) paths[++index] = path;
    return {paths, std::string()};
  } catch (const std::exception& error) {
    // A new table is returned instead of paths, which may already be partly filled when the
    // exception arrives.
    return {lua.create_table(), error.what()};
  }
}

std::tuple<std::string, std::string> PromptSave(const EditorService& service, const std::optional<std::string>& name) {
  try {
    // The suggestion is built from the given name, or "download" when there is none, together with
    // the record of the active document. That record is null if the active id finds no document.
    const std::string start =
        service.SaveDialogStart(name.value_or("download"), service.documents.FindById(service.documents.ActiveId()));
    std::string chosen = ShowSaveAsDialog(start, false);
    // This has to follow the dialog call: only after the dialog has returned is everything queued
    // that arrived while it was open.
    DropInputTypedDuringDialog();
    return {std::move(chosen), std::string()};
  } catch (const std::exception& error) {
    return {std::string(), error.what()};
  }
}

// Only the boolean true forces: 1 or "yes" from a careless caller must not discard work.
bool Forced(const sol::object& force) { return force.get_type() == sol::type::boolean && force.as<bool>(); }

// The whole list is read before the caller closes anything. With {"a", 5} the second element
// raises a Lua error that names element 2, and document "a" stays open.
std::vector<std::string> ReadIds(const sol::table& buffers) {
  std::vector<std::string> ids;
  const std::size_t length = buffers.size();
  for (std::size_t i = 1; i <= length; ++i) {
    const sol::object element = buffers[i];
    // The type is tested explicitly because Lua readily converts numbers to strings; the number 5
    // must be refused, not taken as the id "5".
    if (element.get_type() != sol::type::string)
      throw sol::error("bad argument #1 to 'request_close_many' (element " + std::to_string(i) +
                       ": string expected, got " + sol::type_name(element.lua_state(), element.get_type()) + ")");
    ids.push_back(element.as<std::string>());
  }
  return ids;
}

// Any value is taken: a string names the document, anything else means the active one.
Outcome Save(EditorService& service, const sol::object& buffer) {
  const std::string id =
      buffer.get_type() == sol::type::string ? buffer.as<std::string>() : service.documents.ActiveId();
  // An empty id comes either from an empty string argument or from ActiveId(). It does not reach
  // SaveDocument.
  if (id.empty()) return {false, service.lastError};
  // SaveDocument answers only yes or no, so the reason for a failure is fetched from lastError.
  if (!service.SaveDocument(id)) return {false, service.lastError};
  return {true, std::string()};
}

// An unknown id gives false without asking the service to close anything. A known one is closed as
// a list of one, by the same service call that request_close_many uses.
bool RequestClose(EditorService& service, const std::string& buffer, bool force) {
  if (service.documents.FindById(buffer) == nullptr) return false;
  return service.CloseDocuments({buffer}, force);
}

}  // namespace

void InstallEditorDocuments(sol::table& editor, EditorService& service, FrameScheduler* scheduler) {
  // As the closures keep this reference and the scheduler pointer, service and scheduler have to
  // live as long as the Lua table can be called.
  EditorService& s = service;
  FrameScheduler* f = scheduler;

  editor["format"] = [&s](sol::this_state state, const std::string& buffer) { return FormatTable(state, s, buffer); };
  editor["encodings"] = [](sol::this_state state) { return ChoiceTable(state, ListEncodings()); };
  editor["languages"] = [&s](sol::this_state state) { return ChoiceTable(state, s.LanguageModes()); };
  // The four setters from here on share one pattern: call the service, turn its message into an
  // Outcome, request a frame, return. The frame is requested after a failure as well.
  editor["set_encoding"] = [&s, f](const std::string& buffer, const std::string& encoding) {
    Outcome outcome = FromMessage(s.SetEncoding(buffer, encoding));
    RequestEditorFrame(f);
    return outcome;
  };
  editor["reopen_encoding"] = [&s, f](const std::string& buffer, const std::string& encoding) {
    Outcome outcome = FromMessage(s.ReopenWithEncoding(buffer, encoding));
    RequestEditorFrame(f);
    return outcome;
  };
  editor["set_line_ending"] = [&s, f](const std::string& buffer, const std::string& eol) {
    Outcome outcome = FromMessage(s.SetLineEnding(buffer, eol));
    RequestEditorFrame(f);
    return outcome;
  };
  editor["set_language"] = [&s, f](const std::string& buffer, const std::string& mode) {
    Outcome outcome = FromMessage(s.SetLanguageMode(buffer, mode));
    RequestEditorFrame(f);
    return outcome;
  };

  editor["new"] = [&s, f] {
    const std::string id = s.NewUntitledBuffer();
    RequestEditorFrame(f);
    return id;
  };
  editor["create"] = [&s, f](const std::string& path) {
    const std::string id = s.CreateFileDocument(path, false);
    RequestEditorFrame(f);
    return id;
  };
  editor["list"] = [&s](sol::this_state state) { return ListTable(state, s); };
  // No exception may escape into the script, so a throwing dialog gives an empty path. Only
  // prompt_open_files and prompt_save pass the error text on.
  editor["prompt_open"] = [] {
    try {
      return ShowOpenFileDialog();
    } catch (const std::exception&) {
      return std::string();
    }
  };
  editor["prompt_open_files"] = [](sol::this_state state) { return PromptOpenFiles(state); };
  editor["prompt_folder"] = [] {
    try {
      return ShowSelectFolderDialog();
    } catch (const std::exception&) {
      return std::string();
    }
  };

  // The argument is a plain sol::object so that save() without a buffer is accepted; Save then
  // picks the active document.
  editor["save"] = [&s, f](sol::object buffer) {
    Outcome outcome = Save(s, buffer);
    RequestEditorFrame(f);
    return outcome;
  };
  editor["save_all"] = [&s, f] {
    const std::size_t saved = s.SaveAll();
    RequestEditorFrame(f);
    return saved;
  };
  editor["prompt_save"] = [&s](sol::object name) {
    return PromptSave(s, OptionalStringArgument(name, 1, "prompt_save"));
  };
  // A missing force arrives as nil and counts as false, so closing is unforced unless the script
  // passes true.
  editor["request_close"] = [&s, f](const std::string& buffer, sol::object force) {
    const bool closed = RequestClose(s, buffer, Forced(force));
    RequestEditorFrame(f);
    return closed;
  };
  editor["request_close_many"] = [&s, f](sol::table buffers, sol::object force) {
    // ReadIds may throw, in which case neither the close nor the frame request below takes place.
    const bool closed = s.CloseDocuments(ReadIds(buffers), Forced(force));
    RequestEditorFrame(f);
    return closed;
  };
  editor["rename_path"] = [&s, f](const std::string& oldPath, const std::string& newPath) {
    Outcome outcome = FromMessage(s.RenameEntry(oldPath, newPath));
    RequestEditorFrame(f);
    return outcome;
  };
  editor["delete_path"] = [&s, f](const std::string& path) {
    Outcome outcome = FromMessage(s.DeleteEntry(path));
    RequestEditorFrame(f);
    return outcome;
  };
}

}  // namespace drelk
