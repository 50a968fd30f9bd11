/*
 * Turns the JSON result of one symbol request into a ClangdReply whose positions are byte offsets.
 * ParseSymbolResponse picks the path by request method: hover text, rename edits, or locations for
 * the rest. Locations and edits both fetch the target's text through SymbolResponseFiles, because
 * an LSP position means nothing without the text it counts in. Any refusal throws out of
 * ParseSymbolResponse, so no half-filled reply is returned.
 */
#include "code/clangd/SymbolResponse.h"

#include <algorithm>
#include <filesystem>

#include "code/clangd/FileUri.h"
#include "code/clangd/LspFraming.h"
#include "code/clangd/LspPosition.h"

namespace drelk {
namespace {

constexpr std::size_t kMaxFiles = 100;
constexpr uint64_t kMaxFileBytes = 16777216;
constexpr std::size_t kMaxLocations = 10000;
constexpr std::size_t kMaxHover = 32768;
constexpr std::size_t kMaxLineText = 1024;

void AppendHoverText(std::string& hover, const nlohmann::json& piece) {
  const std::string text = piece.is_string() ? piece.get<std::string>() : piece.at("value").get<std::string>();
  // The strict comparison leaves room for the separating line feed, so hover never exceeds
  // kMaxHover.
  Check(text.size() + hover.size() < kMaxHover, "Hover text limit exceeded");
  if (!hover.empty()) hover += '\n';
  hover += text;
}

void AddLocation(ClangdReply& reply, SymbolResponseFiles& files, const std::string& path, const nlohmann::json& range) {
  Check(reply.locations.size() < kMaxLocations, "Too many symbol locations");
  const ClangdFile& file = files.Get(path);
  const uint64_t start = LspPositionToOffset(file.text, range.at("start"));
  const uint64_t end = LspPositionToOffset(file.text, range.at("end"));
  Check(end >= start, "Reversed LSP range");
  const std::string& text = file.text;
  // The search begins before start so that a start sitting on a `\n` belongs to the line which
  // that feed ends. At 0 the subtraction would wrap and search the whole text.
  const std::size_t feedBefore = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
  const std::size_t lineStart = feedBefore == std::string::npos ? 0 : feedBefore + 1;
  const std::size_t feedAfter = text.find('\n', start);
  const std::size_t lineEnd = feedAfter == std::string::npos ? text.size() : feedAfter;
  // The byte at lineStart + length is the first one dropped. If a three-byte character fills line
  // bytes 1022 to 1024, length goes from 1024 back to 1022 and the whole character is left out.
  std::size_t length = std::min(lineEnd - lineStart, kMaxLineText);
  // A cut line must not end inside a UTF-8 sequence.
  if (lineStart + length < lineEnd) {
    while (length > 0 && (static_cast<unsigned char>(text[lineStart + length]) & 0xC0) == 0x80) --length;
  }
  // Zero-based, and counted from the top of the file for each location.
  const uint64_t line = static_cast<uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
  // Aggregate initialisation: the values must follow the field order of SymbolLocation.
  reply.locations.push_back({path, text.substr(lineStart, length), start, end, line});
}

// Accepts three shapes: a highlight, which has a range but no URI and so belongs to the requesting
// document; a link with `targetUri`, where the selection range is used because it covers the name
// and not the whole declaration; and a plain location.
void AddLocationItem(ClangdReply& reply, SymbolResponseFiles& files, const std::string& documentPath,
                     const nlohmann::json& item) {
  if (reply.method == "documentHighlight") {
    AddLocation(reply, files, documentPath, item.at("range"));
  } else if (item.is_object() && item.contains("targetUri")) {
    AddLocation(reply, files, FileUriToPath(item["targetUri"].get<std::string>()), item.at("targetSelectionRange"));
  } else {
    const nlohmann::json& range = item.at("range");
    AddLocation(reply, files, FileUriToPath(item.at("uri").get<std::string>()), range);
  }
}

void AddDocumentEdits(const std::string& workspaceRoot, SymbolResponseFiles& files, ClangdReply& reply,
                      const std::string& uri, const nlohmann::json& edits, const nlohmann::json& version) {
  namespace stdfs = std::filesystem;
  const std::string path = FileUriToPath(uri);
  // Both sides are resolved through symbolic links before they are compared, so a link inside the
  // workspace that leads out of it is refused. With root `/w`, `/w/a/b.cpp` gives `a/b.cpp` and
  // passes, while `/x/b.cpp` gives `../x/b.cpp` and fails.
  const stdfs::path relative = stdfs::weakly_canonical(path).lexically_relative(stdfs::weakly_canonical(workspaceRoot));
  const bool inside = !relative.empty() && !relative.is_absolute() &&
                      std::none_of(relative.begin(), relative.end(), [](const stdfs::path& part) { return part == ".."; });
  Check(inside, "Rename target is outside workspace");
  const ClangdFile& file = files.Get(path);
  // A version only makes sense for an open document, so a versioned edit to a file read from disk
  // is refused, as is one computed for another version. A null version skips the check.
  if (!version.is_null()) {
    Check(!file.documentKey.empty() && version == nlohmann::json(file.version), "Rename document version changed");
  }
  Check(edits.is_array(), "Invalid rename edits");
  for (const nlohmann::json& edit : edits) {
    Check(reply.edits.size() < kMaxLocations && !(edit.is_object() && edit.contains("annotationId")),
          "Unsupported or oversized rename edits");
    const nlohmann::json& range = edit.at("range");
    const uint64_t start = LspPositionToOffset(file.text, range.at("start"));
    const uint64_t end = LspPositionToOffset(file.text, range.at("end"));
    Check(end >= start, "Reversed LSP range");
    const std::string newText = edit.at("newText").get<std::string>();
    Check(newText.size() <= 4096 && newText.find('\0') == std::string::npos, "Invalid replacement text");
    // The offsets refer to the text before any edit, so whoever applies them must allow for the
    // shift caused by earlier replacements.
    reply.edits.push_back({path, newText, start, end});
  }
}

}  // namespace

// Reads each path once and answers later lookups from the stored copy, so all positions in one
// response are measured against the same text.
const ClangdFile& SymbolResponseFiles::Get(const std::string& path) {
  if (const auto found = files_.find(path); found != files_.end()) return found->second;
  // Checked before the read, so a new path beyond the limit costs no file access; the byte budget
  // can only be checked once the text is there.
  Check(files_.size() < kMaxFiles, "Too many files in symbol response");
  ClangdFile file = reader_(path);
  Check(bytes_ + file.text.size() <= kMaxFileBytes, "Symbol response file budget exceeded");
  bytes_ += file.text.size();
  return files_.emplace(path, std::move(file)).first->second;
}

// Collects the edits of a rename from either form of workspace edit, then sorts them and refuses
// overlaps. When both forms are present, `documentChanges` wins and `changes` is not looked at. A
// result that is not an object adds no edits.
void WorkspaceEditParser(const nlohmann::json& result, const std::string& workspaceRoot, SymbolResponseFiles& files,
                         ClangdReply& reply) {
  if (result.is_object() && result.contains("changeAnnotations")) {
    const nlohmann::json& annotations = result["changeAnnotations"];
    Check(annotations.is_null() || ((annotations.is_object() || annotations.is_array()) && annotations.empty()),
          "Annotated edits are unsupported");
  }
  if (!result.is_object()) return;
  if (result.contains("documentChanges")) {
    const nlohmann::json& changes = result["documentChanges"];
    Check(changes.is_array(), "Invalid document changes");
    for (const nlohmann::json& change : changes) {
      // An entry with `kind` creates, renames or deletes a file, which a RenameEdit cannot
      // express.
      Check(!(change.is_object() && change.contains("kind")), "Rename file operations are unsupported");
      const nlohmann::json& document = change.at("textDocument");
      // A missing version becomes null, which AddDocumentEdits treats as unversioned; the
      // `changes` form below passes null for the same reason.
      const nlohmann::json version = document.contains("version") ? document["version"] : nlohmann::json();
      const nlohmann::json& edits = change.at("edits");
      AddDocumentEdits(workspaceRoot, files, reply, document.at("uri").get<std::string>(), edits, version);
    }
  } else if (result.contains("changes")) {
    const nlohmann::json& changes = result["changes"];
    Check(changes.is_object(), "Invalid workspace changes");
    for (const auto& item : changes.items()) AddDocumentEdits(workspaceRoot, files, reply, item.key(), item.value(), nullptr);
  }
  std::sort(reply.edits.begin(), reply.edits.end(),
            [](const RenameEdit& a, const RenameEdit& b) { return a.path != b.path ? a.path < b.path : a.start < b.start; });
  // After sorting, comparing neighbours is enough. Ranges 3 to 6 and 6 to 9 may touch, while 3 to
  // 6 and 5 to 8 overlap. Two insertions at 4 pass the end test but share a start, which would
  // leave their order undefined, so they are refused as well.
  for (std::size_t i = 1; i < reply.edits.size(); ++i) {
    const RenameEdit& before = reply.edits[i - 1];
    const RenameEdit& edit = reply.edits[i];
    if (edit.path != before.path) continue;
    Check(edit.start >= before.end && edit.start != before.start, "Overlapping rename edits");
  }
}

ClangdReply ParseSymbolResponse(const ClangdRequest& request, const nlohmann::json& result,
                                const std::string& documentPath, const std::string& workspaceRoot,
                                SymbolFileReader reader) {
  ClangdReply reply;
  // Copies the request part first, so even the empty reply for a null result carries the serial,
  // revision and generation that identify it.
  static_cast<ClangdRequest&>(reply) = request;
  if (result.is_null()) return reply;
  SymbolResponseFiles files(reply.files, std::move(reader));
  if (request.method == "hover") {
    // The contents may be a plain string, an object with `value`, or an array mixing the two.
    const nlohmann::json& contents = result.at("contents");
    if (contents.is_array()) {
      for (const nlohmann::json& piece : contents) AppendHoverText(reply.hoverText, piece);
    } else {
      AppendHoverText(reply.hoverText, contents);
    }
  } else if (request.method == "rename") {
    WorkspaceEditParser(result, workspaceRoot, files, reply);
  } else if (result.is_array()) {
    for (const nlohmann::json& item : result) AddLocationItem(reply, files, documentPath, item);
  } else {
    // A single location may arrive without an enclosing array.
    AddLocationItem(reply, files, documentPath, result);
  }
  return reply;
}

}  // namespace drelk
