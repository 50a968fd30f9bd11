/*
 * Keeps two JSON layers, user and workspace, and their merge in effective_, where workspace values
 * win and which Find reads. Load tolerates bad files, while edits and Reload report them. An edit
 * locks the file, reads it again, changes and validates a copy, writes it and only then replaces
 * the layer, so a failed edit leaves memory as it was. Recompute has to follow each change of a
 * layer, or Find would go on returning old values.
 */
#include "services/SettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Logger.h"
#include "platform/Paths.h"
#include "services/AtomicSave.h"
#include "services/JsonLimits.h"

namespace drelk {
namespace {

using json = nlohmann::json;

// An edit that cannot get the file's lock within this time fails with an error and changes
// nothing.
constexpr int kLockTimeoutMs = 2000;
// Plug-ins may keep secrets in settings: new files and their folders are private.
constexpr unsigned kNewFileMode = 0600;
constexpr unsigned kNewFolderMode = 0700;

// Missing and unreadable are kept apart because a missing file counts as empty settings. Treating
// an unreadable one the same way would let the next edit replace content nobody has seen.
enum class ReadOutcome { kMissing, kUnreadable, kOk };

// Reads a regular file whole. O_NONBLOCK first so a FIFO in the file's place cannot hang us.
ReadOutcome ReadAllBytes(const std::string& path, std::string& bytes) {
  // An empty path means the layer has no file.
  if (path.empty()) return ReadOutcome::kMissing;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // ENOTDIR means a folder in the path is really a file, so the settings file cannot exist there
  // either.
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadOutcome::kMissing : ReadOutcome::kUnreadable;
  struct stat st{};
  // Checks the opened descriptor, not the path, so the answer is about the very file being read. A
  // folder opens without error and is turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadOutcome::kUnreadable;
  }
  bytes.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadOutcome::kUnreadable;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::kOk;
}

// The library's DOM builder, with the error kept apart from the text it read, so the
// report can name the position and the kind of error without quoting a secret back.
class SettingsSax : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  // The false turns off the builder's exceptions; errors arrive through parse_error instead.
  explicit SettingsSax(json& root) : json_sax_dom_parser(root, false) {}

  // Hides the library's function of the same name, which is not virtual. It is reached because
  // sax_parse is a template on the handler's type, so the parser must be given a SettingsSax and
  // not a reference to its base. Returning false stops the parse.
  bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& ex) {
    failed = true;
    // The parser reports how many bytes it has read, so the last one read is at position - 1:
    // position 5 gives offset 4. Zero stays zero instead of wrapping.
    offset = position > 0 ? position - 1 : 0;
    // 406 is the library's id for number overflow, as with 1e999. Its message quotes the number
    // from the file, so a fixed text is used.
    if (ex.id == 406) {
      kind = "number out of range of a double";
      return false;
    }
    std::string text = ex.what();
    // "[json.exception.parse_error.101] parse error at line L, column C: <kind>"
    const std::size_t at = text.find("parse error at line ");
    const std::size_t colon = at == std::string::npos ? std::string::npos : text.find(": ", at);
    if (colon == std::string::npos) {
      kind = "invalid JSON";
      return false;
    }
    // Drops the library's line and column as well; ParseSettingsText puts its own in front,
    // counted from the start of the file.
    text.erase(0, colon + 2);
    // Rebuilds the exact phrase with which the library quotes the last token, so it can be cut out
    // while the rest of the explanation stays. Load writes this text to the log.
    const std::string quoted = "; last read: '" + lastToken + "'";
    if (std::size_t q = text.find(quoted); q != std::string::npos) text.erase(q, quoted.size());
    kind = text;
    return false;
  }

  bool failed = false;
  std::size_t offset = 0;
  std::string kind;
};

// A default-constructed json is null and would fail the is_object checks.
json EmptyObject() { return json::object(); }

// A listed key that is absent or null is not examined.
const json* Listed(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Returns false so that a check can report and leave in one statement; callers that want only the
// verdict pass a null `error`.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Each piece of a dotted key is one object level above the value.
bool DottedKeyTooDeep(std::string_view key, const json& value, std::string* error) {
  // "editor.tabSize" has one dot and so two pieces. The piece count is tested by itself first, so
  // a key with too many dots is refused without measuring the value. Unlike the Check functions,
  // true here means refused.
  const std::size_t pieces = static_cast<std::size_t>(std::count(key.begin(), key.end(), '.')) + 1;
  if (pieces <= kMaxJsonDepth && pieces + JsonDepth(value) <= kMaxJsonDepth) return false;
  Fail(error, "Settings key is " + TooDeeplyNestedText() + ".");
  return true;
}

// An absent or null key passes. Any other value must be a string equal to one of the choices, case
// included; a number or a boolean gets the same message as an unknown word.
bool CheckChoice(const json& section, const char* key, std::initializer_list<const char*> accepted,
                 const char* message, std::string* error) {
  const json* value = Listed(section, key);
  if (!value) return true;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    for (const char* choice : accepted)
      if (text == choice) return true;
  }
  return Fail(error, message);
}

bool CheckSectionFonts(const std::string& name, const json& section, std::string* error) {
  if (const json* family = Listed(section, "fontFamily")) {
    const bool ok = family->is_string() && family->get_ref<const std::string&>().size() <= 256 &&
                    family->get_ref<const std::string&>().find('\0') == std::string::npos;
    if (!ok) return Fail(error, name + ".fontFamily must be a family name (up to 256 bytes).");
  }
  if (const json* size = Listed(section, "fontSize")) {
    if (!size->is_number()) return Fail(error, name + ".fontSize must be a number.");
    const double v = size->get<double>();
    // 0 means "use the size of the section above", which ReadFontSizes resolves. "ui" comes first
    // in that chain and has nothing to inherit, so 0 is refused there.
    const bool inherits = v == 0.0 && name != "ui";
    if (!std::isfinite(v) || (!inherits && (v < 8.0 || v > 72.0)))
      return Fail(error, name + ".fontSize must be between 8 and 72 (plugins: 0 inherits).");
  }
  return true;
}

bool CheckIncludeDirectories(const json& editor, std::string* error) {
  const json* dirs = Listed(editor, "extraIncludeDirectories");
  if (!dirs) return true;
  if (!dirs->is_array() || dirs->size() > 256)
    return Fail(error, "editor.extraIncludeDirectories must be an array of at most 256 paths.");
  for (const json& entry : *dirs) {
    if (!entry.is_string()) return Fail(error, "editor.extraIncludeDirectories entries must be strings.");
    const std::string& path = entry.get_ref<const std::string&>();
    // The length 3 is needed: built from the bare literal, the view would end at the leading NUL
    // and be empty, and no character would be refused.
    if (path.empty() || path.size() > 4096 || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
      return Fail(error, "editor.extraIncludeDirectories paths must contain 1-4096 bytes without NUL or newlines.");
  }
  return true;
}

}  // namespace

// ---- file format ----------------------------------------------------------------------

std::string SerializeSettings(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::strict) + "\n";
}

// Accepts any JSON value, not just an object; ReadSettingsFile adds that check. `document` is
// assigned only on success.
bool ParseSettingsText(std::string_view bytes, json& document, std::string& error) {
  std::size_t skipped = 0;
  // A UTF-8 byte order mark is skipped for parsing, but its 3 bytes are added back to error
  // offsets: an error at offset 10 of the text is reported for byte 13 of the file.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") skipped = 3;
  const std::string_view text = bytes.substr(skipped);
  // The reader's limit is the one every writer keeps, so whatever is written reads back.
  if (std::size_t deep = JsonTextTooDeepAt(text); deep != std::string_view::npos) {
    error = JsonLineColumn(bytes, deep + skipped) + ": " + TooDeeplyNestedText();
    return false;
  }
  json parsed;
  SettingsSax sax(parsed);
  // The last two arguments make text after the value an error and refuse comments.
  const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json,
                                  true, false);
  if (!ok || sax.failed) {
    error = JsonLineColumn(bytes, sax.offset + skipped) + ": " + (sax.kind.empty() ? "invalid JSON" : sax.kind);
    return false;
  }
  document = std::move(parsed);
  return true;
}

// An empty path stays empty, since it stands for "no file". If the current folder cannot be found,
// a relative path is returned unchanged; an absolute one does not need it.
std::string NormalizeSettingsPath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec && !std::filesystem::path(path).is_absolute()) return path;
  return platform::NormalizePath(path, cwd).string();
}

// For start-up: a missing, unreadable or corrupt file gives an empty object, so the program still
// runs. Only the corrupt case is logged. Values are not validated here, so readers must check
// types themselves.
json LoadSettingsLenient(const std::string& path) {
  std::string bytes;
  if (ReadAllBytes(path, bytes) != ReadOutcome::kOk) return EmptyObject();
  json document;
  std::string error;
  if (!ParseSettingsText(bytes, document, error)) {
    LogError("settings file corrupt, skipped: " + path + " (" + error + ")");
    return EmptyObject();
  }
  return document;
}

// The strict reader behind edits and Reload. A missing file is an empty object and a success, but
// a corrupt one is an error, so an edit cannot overwrite a file the user could still repair. On
// failure `document` is left alone.
bool ReadSettingsFile(const std::string& path, json& document, std::string& error) {
  std::string bytes;
  switch (ReadAllBytes(path, bytes)) {
    case ReadOutcome::kMissing:
      document = EmptyObject();
      return true;
    case ReadOutcome::kUnreadable:
      error = "Cannot read settings: " + path;
      return false;
    case ReadOutcome::kOk:
      break;
  }
  json parsed;
  std::string parseError;
  if (!ParseSettingsText(bytes, parsed, parseError)) {
    error = path + ": " + parseError;
    return false;
  }
  if (!parsed.is_object()) {
    error = "Settings JSON must be an object.";
    return false;
  }
  document = std::move(parsed);
  return true;
}

bool WriteSettingsFile(const std::string& path, const json& document, std::string& error) {
  if (path.empty()) {
    error = "Settings path is empty.";
    return false;
  }
  // Checked before the recursive writer runs, and so that no file the reader refuses is made.
  if (JsonDepth(document) > kMaxJsonDepth) {
    error = "Settings JSON is " + TooDeeplyNestedText() + ".";
    return false;
  }
  std::string text;
  try {
    // The whole text is built before the file is touched, so a value that cannot be serialised
    // leaves the existing file unchanged.
    text = SerializeSettings(document);
  } catch (const json::type_error&) {
    error = "Settings values must be valid UTF-8 text.";
    return false;
  }
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!platform::CreateFolders(parent, kNewFolderMode) || !WriteFileViaTemp(path, text, true, kNewFileMode)) {
    error = "Cannot write settings: " + path;
    return false;
  }
  return true;
}

// ---- validation and document operations ----------------------------------------------

bool ValidateSettings(const json& document, std::string* error) {
  if (!document.is_object()) return Fail(error, "Settings JSON must be an object.");
  for (const char* name : {"ui", "editor", "terminal"}) {
    auto it = document.find(name);
    // An absent section is fine, but one that is present must be an object, so null is refused
    // here, although a null key inside a section passes.
    if (it == document.end()) continue;
    if (!it->is_object()) return Fail(error, std::string(name) + " must be an object.");
    if (!CheckSectionFonts(name, *it, error)) return false;
  }
  // Static because the lambda returns a reference, which must stay valid after it returns.
  static const json kNoSection = json::object();
  auto section = [&](const char* name) -> const json& {
    auto it = document.find(name);
    return it == document.end() ? kNoSection : *it;
  };
  // The loop above has shown that these are objects, which the key lookups in the checks rely on.
  const json& ui = section("ui");
  const json& editor = section("editor");
  return CheckChoice(editor, "renderWhitespace", {"none", "indentation", "all"},
                     "editor.renderWhitespace must be none, indentation, or all.", error) &&
         CheckChoice(editor, "renderLineEndings", {"none", "all"}, "editor.renderLineEndings must be none or all.",
                     error) &&
         CheckChoice(editor, "diagnostics", {"on", "off"}, "editor.diagnostics must be on or off.", error) &&
         CheckChoice(ui, "textAntialiasing", {"subpixel", "grayscale"},
                     "ui.textAntialiasing must be subpixel or grayscale.", error) &&
         CheckChoice(editor, "highlightLog", {"on", "off"}, "editor.highlightLog must be on or off.", error) &&
         CheckIncludeDirectories(editor, error) &&
         CheckChoice(editor, "includeDiscovery", {"automatic", "explicit"},
                     "editor.includeDiscovery must be automatic or explicit.", error);
}

// Objects are merged key by key; anything else, arrays and null included, replaces the old value
// whole. {"tabSize": 4, "wrap": 1} merged with {"tabSize": 2} gives {"tabSize": 2, "wrap": 1}. A
// null in `source` is stored as null and does not remove the key, unlike in merge_patch.
void DeepMerge(json& target, const json& source) {
  if (!source.is_object()) {
    target = source;
    return;
  }
  if (!target.is_object()) target = json::object();
  for (auto it = source.begin(); it != source.end(); ++it) {
    auto existing = target.find(it.key());
    if (existing != target.end() && existing->is_object() && it->is_object()) {
      DeepMerge(*existing, *it);
    } else {
      target[it.key()] = *it;
    }
  }
}

// Creates the missing levels on the way. A value that is in the way and is not an object gets
// replaced: setting "a.b" to 5 in {"a": 1} gives {"a": {"b": 5}}. The depth is checked first, so a
// refused key leaves the document unchanged.
bool SetDottedValue(json& document, std::string_view key, const json& value, std::string* error) {
  if (DottedKeyTooDeep(key, value, error)) return false;
  json* current = &document;
  std::size_t start = 0;
  for (;;) {
    if (!current->is_object()) *current = json::object();
    const std::size_t dot = key.find('.', start);
    const std::string piece(key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) {
      (*current)[piece] = value;
      return true;
    }
    // A new key starts as null, which the next pass turns into an object.
    current = &(*current)[piece];
    start = dot + 1;
  }
}

// ---- the store ------------------------------------------------------------------------

SettingsStore::SettingsStore()
    : userLayer_(json::object()), workspaceLayer_(json::object()), effective_(json::object()) {}

void SettingsStore::Load(const std::string& userFile, const std::string& workspaceFile) {
  // Paths are resolved once, here, and later edits and Reload use the stored result.
  userPath_ = NormalizeSettingsPath(userFile);
  workspacePath_ = NormalizeSettingsPath(workspaceFile);
  userLayer_ = LoadSettingsLenient(userPath_);
  workspaceLayer_ = LoadSettingsLenient(workspacePath_);
  Recompute();
}

void SettingsStore::Recompute() {
  // Merges into a copy, because the user layer must stay free of workspace values: an edit without
  // a file starts from the layer itself.
  json merged = userLayer_;
  DeepMerge(merged, workspaceLayer_);
  effective_ = std::move(merged);
}

namespace {

// A dotted key names nested objects: "editor.tabSize" is {"editor": {"tabSize": ...}}.
const json* FindDotted(const json& layer, std::string_view key) {
  // Walks one object level per piece, so a key that literally contains a dot is never found. A
  // value of null is returned as a pointer to null, while nullptr means there is no such key.
  const json* current = &layer;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = key.find('.', start);
    const std::string_view piece = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!current->is_object()) return nullptr;
    auto it = current->find(piece);
    if (it == current->end()) return nullptr;
    current = &*it;
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

}  // namespace

// The pointer leads into effective_ and is good only until the next Load, Reload or successful
// edit rebuilds it.
const json* SettingsStore::Find(std::string_view key) const { return FindDotted(effective_, key); }

// When this is true for a value that is not an object, a user edit of the same key is saved but
// stays hidden behind the workspace value.
bool SettingsStore::WorkspaceLayerHolds(std::string_view key) const { return FindDotted(workspaceLayer_, key) != nullptr; }

bool SettingsStore::SetUserValue(std::string_view key, const json& value, std::string* error) {
  return SetValue(userLayer_, userPath_, key, value, error);
}

bool SettingsStore::SetWorkspaceValue(std::string_view key, const json& value, std::string* error) {
  return SetValue(workspaceLayer_, workspacePath_, key, value, error);
}

bool SettingsStore::SetValue(json& layer, const std::string& path, std::string_view key, const json& value,
                             std::string* error) {
  auto refuse = [error](const std::string& message) {
    LogError("settings: " + message);
    return Fail(error, message);
  };
  // Refused before anything is copied or locked; the key is not logged, it may be huge.
  std::string message;
  if (DottedKeyTooDeep(key, value, &message)) return refuse(message);
  // Without a file the layer in memory is the starting point and the edit stays in memory. With
  // one, the file's content replaces this copy below, so changes another process has saved are
  // kept.
  json doc = layer;
  // Declared outside the block so that the lock covers reading, changing and writing; otherwise
  // two processes could each read the old file and one edit would be lost.
  SaveLock lock;
  if (!path.empty()) {
    // The result is not needed here, because WriteSettingsFile makes the same call and reports a
    // failure.
    platform::CreateFolders(std::filesystem::path(path).parent_path(), kNewFolderMode);
    lock = AcquireSaveLock(path, kLockTimeoutMs);
    if (!lock.held()) return refuse(lock.error());
    if (!ReadSettingsFile(path, doc, message)) return refuse(message);
  }
  // An edit is rejected only if it turns a valid document invalid. If the file already holds
  // editor.fontSize 100, setting it to 14 must work, and so must changing an unrelated key first.
  const bool wasValid = ValidateSettings(doc);
  if (!SetDottedValue(doc, key, value, &message)) return refuse(message);
  if (wasValid && !ValidateSettings(doc, &message)) return refuse("rejected " + std::string(key) + ": " + message);
  if (!path.empty() && !WriteSettingsFile(path, doc, message)) return refuse(message);
  // Reached only after the write succeeded, so memory does not get ahead of the file.
  layer = std::move(doc);
  Recompute();
  return true;
}

bool SettingsStore::PatchUser(const json& patch, std::string* error) { return Patch(userLayer_, userPath_, patch, error); }

bool SettingsStore::PatchWorkspace(const json& patch, std::string* error) {
  return Patch(workspaceLayer_, workspacePath_, patch, error);
}

// Applies many changes under one lock and one write. Unlike SetValue, it demands a valid result
// even if the file was invalid before.
bool SettingsStore::Patch(json& layer, const std::string& path, const json& patch, std::string* error) {
  if (!patch.is_object()) return Fail(error, "Settings patch must be an object.");
  // Merging recurses along the patch, and the result must stay within what the reader takes.
  if (JsonDepth(patch) > kMaxJsonDepth) return Fail(error, "Settings patch is " + TooDeeplyNestedText() + ".");
  SaveLock lock;
  if (!path.empty()) {
    platform::CreateFolders(std::filesystem::path(path).parent_path(), kNewFolderMode);
    lock = AcquireSaveLock(path, kLockTimeoutMs);
    if (!lock.held()) return Fail(error, lock.error());
  }
  json doc;
  std::string message;
  if (!ReadSettingsFile(path, doc, message)) return Fail(error, message);
  // JSON Merge Patch rules: null deletes, so {"editor": {"tabSize": null}} removes tabSize and
  // keeps the rest of editor.
  doc.merge_patch(patch);
  if (!ValidateSettings(doc, &message)) return Fail(error, message);
  if (!WriteSettingsFile(path, doc, message)) return Fail(error, message);
  layer = std::move(doc);
  Recompute();
  return true;
}

// All or nothing: both files must read and validate before either layer is replaced, so an error
// in one keeps the old settings of both.
bool SettingsStore::Reload(std::string* error) {
  json user;
  json workspace;
  std::string message;
  if (!ReadSettingsFile(userPath_, user, message) || !ReadSettingsFile(workspacePath_, workspace, message) ||
      !ValidateSettings(user, &message) || !ValidateSettings(workspace, &message))
    return Fail(error, message);
  userLayer_ = std::move(user);
  workspaceLayer_ = std::move(workspace);
  Recompute();
  return true;
}

// ---- typed readers and locations -------------------------------------------------------

std::string GetString(const SettingsStore& store, std::string_view key, const std::string& defaultText) {
  const json* value = store.Find(key);
  // Load does not validate, so a value of the wrong type can be present; it is treated like a
  // missing one.
  if (!value || !value->is_string()) return defaultText;
  return value->get<std::string>();
}

// `defaultSize` is for a missing or non-numeric value, `fallbackSize` for 0, a negative or a
// non-finite one. Other sizes are clamped: 3 becomes 8 and 100 becomes 72.
float ReadFontSize(const SettingsStore* store, std::string_view key, float defaultSize, float fallbackSize) {
  double size = defaultSize;
  if (store) {
    if (const json* value = store->Find(key); value && value->is_number()) size = value->get<double>();
  }
  if (std::isfinite(size) && size > 0.0) return static_cast<float>(std::clamp(size, 8.0, 72.0));
  return fallbackSize;
}

// The order matters, as each size can fall back on the one before. With ui 15 and editor 0, editor
// becomes 15, and so does an unset terminal. With ui 15 and no editor value, both are 14. A null
// store gives 13, 14 and 14.
FontSizes ReadFontSizes(const SettingsStore* store) {
  FontSizes sizes;
  sizes.ui = ReadFontSize(store, "ui.fontSize", 13.0f, 13.0f);
  sizes.editor = ReadFontSize(store, "editor.fontSize", 14.0f, sizes.ui);
  sizes.terminal = ReadFontSize(store, "terminal.fontSize", sizes.editor, sizes.editor);
  return sizes;
}

std::string UserSettingsPath() { return (platform::ConfigFolder() / "settings.json").string(); }

// An empty root gives the relative path ".drelk/settings.json", not an empty one.
std::string WorkspaceSettingsPath(const std::string& workspaceRoot) {
  return (std::filesystem::path(workspaceRoot) / ".drelk" / "settings.json").string();
}

}  // namespace drelk
