/*
 * Keeps the registered handlers and offers a file to those whose suffix matches its name. Register
 * normalises the extensions once, so that matching can compare bytes against a lower-cased file
 * name. Open takes a ranked copy of the matches from HandlersFor and calls them in turn until one
 * handles the file or reports an error. Callbacks may call back into the registry, so Open records
 * the paths in progress and looks up each candidate again before calling it.
 */
#include "services/FileHandlerRegistry.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <tuple>

namespace drelk {
namespace {

// ASCII only, as the C locale's tolower: bytes of multi-byte characters stay as they are.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool IsLiteralSuffix(std::string_view text) {
  if (text.empty() || text.size() > FileHandlerRegistry::kMaxExtensionBytes) return false;
  // The explicit length 12 takes in the final NUL, which a plain C string would drop from the set.
  constexpr std::string_view kForbidden("/\\*?:[] \t\r\n\0", 12);
  return text.find_first_of(kForbidden) == std::string_view::npos;
}

// Backslashes are ordinary file-name characters here. Extensions can hold neither kind of
// separator, so which one ends the name never changes a match.
std::string LowerFileName(const std::string& path) {
  return LowerAscii(std::filesystem::path(path).filename().string());
}

// Returns the longest matching suffix, or 0 for no match: for "a.tar.gz", a handler with ".gz" and
// ".tar.gz" scores 7.
std::size_t MatchLength(const FileHandler& handler, std::string_view name) {
  std::size_t best = 0;
  for (const auto& ext : handler.extensions)
    if (ext.size() <= name.size() && name.substr(name.size() - ext.size()) == ext) best = std::max(best, ext.size());
  return best;
}

}  // namespace

bool FileHandlerRegistry::Register(FileHandler handler, std::string& error) {
  if (handler.id.empty() || handler.id.size() > kMaxIdBytes || handler.owner.empty() || !handler.callback ||
      handler.extensions.empty() || handler.extensions.size() > kMaxExtensions) {
    error = "File handler requires an ID, owner, callback and extensions.";
    return false;
  }
  if (IsRegistered(handler.id)) {
    error = "File handler ID is already registered.";
    return false;
  }
  if (handler.priority < kMinPriority || handler.priority > kMaxPriority) {
    error = "File handler priority must be between -1000 and 1000.";
    return false;
  }
  // The record is this call's own copy, so a bad extension halfway through leaves the registry as
  // it was.
  for (auto& ext : handler.extensions) {
    ext = LowerAscii(std::move(ext));
    if (!IsLiteralSuffix(ext)) {
      error = "File extensions must be literal suffixes such as .png or .tar.gz.";
      return false;
    }
    // The dot is added before the trailing-dot test: "png" becomes ".png", while a lone "." gains
    // nothing and is refused below.
    if (ext.front() != '.') ext.insert(ext.begin(), '.');
    if (ext.back() == '.') {
      error = "Invalid file extension.";
      return false;
    }
  }
  // unique only drops neighbours, so the sort must come first; "PNG" and ".png" have both become
  // ".png" by now and leave one entry.
  std::sort(handler.extensions.begin(), handler.extensions.end());
  handler.extensions.erase(std::unique(handler.extensions.begin(), handler.extensions.end()), handler.extensions.end());
  handlers_.push_back(std::move(handler));
  return true;
}

void FileHandlerRegistry::Remove(const std::string& id) {
  std::erase_if(handlers_, [&](const FileHandler& h) { return h.id == id; });
}

bool FileHandlerRegistry::IsRegistered(const std::string& id) const {
  return std::any_of(handlers_.begin(), handlers_.end(), [&](const FileHandler& h) { return h.id == id; });
}

std::vector<FileHandler> FileHandlerRegistry::HandlersFor(const std::string& path) const {
  const std::string name = LowerFileName(path);
  // The pointers stay valid because nothing changes handlers_ before the copies are made.
  std::vector<std::pair<std::size_t, const FileHandler*>> ranked;
  for (const auto& handler : handlers_)
    if (std::size_t length = MatchLength(handler, name); length > 0) ranked.emplace_back(length, &handler);
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    // Negated keys put large values first, and the cast to a signed type keeps the length from
    // wrapping when negated. Priority outweighs length: ".gz" at priority 10 comes before
    // ".tar.gz" at 0. Unique ids settle ties, so registration order has no effect.
    return std::make_tuple(-static_cast<int64_t>(a.second->priority), -static_cast<int64_t>(a.first),
                           std::string_view(a.second->id)) <
           std::make_tuple(-static_cast<int64_t>(b.second->priority), -static_cast<int64_t>(b.first),
                           std::string_view(b.second->id));
  });
  std::vector<FileHandler> out;
  out.reserve(ranked.size());
  for (const auto& entry : ranked) out.push_back(*entry.second);
  return out;
}

// The strings are taken by value: the caller's may be ones that a callback changes.
FileHandlerRegistry::Result FileHandlerRegistry::Open(const std::string path, bool preserve_focus,
                                                      const std::string preferred_id) {
  // A callback that opens its own file again is stopped here, as is a chain of different paths
  // once 8 are running. Paths are compared as text, so two spellings of one file count as two.
  if (activePaths_.count(path) || activePaths_.size() >= kMaxActivePaths) {
    Result refused;
    refused.error = "Recursive file handler request.";
    return refused;
  }
  activePaths_.insert(path);
  // Leaves the set on every exit, also when a callback throws.
  struct ActivePath {
    std::set<std::string>& set;
    const std::string& path;
    ~ActivePath() { set.erase(path); }
  } active{activePaths_, path};

  // Copies: callbacks may register and remove handlers while we go through them.
  const std::vector<FileHandler> candidates = HandlersFor(path);
  for (const auto& candidate : candidates) {
    if (!preferred_id.empty() && candidate.id != preferred_id) continue;
    // An earlier callback in this loop may have removed this handler; the copy would still be
    // callable.
    if (!IsRegistered(candidate.id)) continue;
    Result answer = candidate.callback(path, preserve_focus);
    // An error ends the search even when the file was not handled; only a plain refusal moves on
    // to the next handler.
    if (answer.handled || !answer.error.empty()) {
      answer.handler = candidate.id;
      return answer;
    }
  }
  Result none;
  // Without a preferred id, finding no taker is not an error: the result is unhandled with empty
  // text, and the caller can tell the two cases apart.
  if (!preferred_id.empty()) {
    none.handler = preferred_id;
    none.error = "Selected file handler is unavailable or declined this file.";
  }
  return none;
}

}  // namespace drelk
