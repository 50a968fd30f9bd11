// Read revisions: the snapshot store and "file.read", whose excerpt and revision the
// edit and save methods check against.
#include <algorithm>
#include <cmath>

#include "services/ControlDispatcher.h"

namespace drelk {

// Null for a revision that was dropped or never given out. The pointer leads into the store, so
// don't keep it across a call that erases entries.
const ReadSnapshot* SnapshotStore::Find(uint64_t revision) const {
  const auto found = snapshots_.find(revision);
  return found == snapshots_.end() ? nullptr : &found->second;
}

void SnapshotStore::MakeRoom() {
  if (snapshots_.size() >= kCapacity) snapshots_.erase(snapshots_.begin());
}

// The returned number is the key under which Find looks the snapshot up.
uint64_t SnapshotStore::Insert(ReadSnapshot snapshot) {
  MakeRoom();
  snapshots_.emplace(++counter_, std::move(snapshot));
  return counter_;
}

// Drops every revision of the file. The match is exact, so `path` must be spelled as
// ReadFileExcerpt stored it: the resolved path, not the caller's.
void SnapshotStore::EraseSnapshotsOfPath(const std::string& path) {
  std::erase_if(snapshots_, [&](const auto& entry) { return entry.second.path == path; });
}

namespace {

constexpr std::size_t kExcerptBytes = 32768;
constexpr uint64_t kExcerptLines = 200;

uint64_t LineNumber(const nlohmann::json& params, const char* name) {
  const auto found = params.find(name);
  Require(found != params.end() && found->is_number(), "invalid_argument", "File reads require start_line and end_line");
  const double value = found->get<double>();
  // 3.0 passes, 3.5 does not. The upper bound keeps the conversion to an integer exact.
  Require(std::isfinite(value) && value == std::floor(value) && value >= 1 && value <= 1e9, "invalid_argument",
          "Line numbers must be positive integers");
  return static_cast<uint64_t>(value);
}

}  // namespace

nlohmann::json ControlDispatcher::ReadFileExcerpt(const nlohmann::json& params) {
  CheckAllowedKeys(params, {"path", "start_line", "end_line"});
  const std::filesystem::path path = ResolveWorkspacePath(RequireString(params, "path", 4096), false);
  const uint64_t startLine = LineNumber(params, "start_line");
  const uint64_t endLine = LineNumber(params, "end_line");
  Require(endLine >= startLine && endLine - startLine < kExcerptLines, "invalid_argument",
          "Read an explicit range of at most 200 lines");
  std::string text = ReadCurrentText(path);

  // Line n starts at lineStarts[n - 1]; a final line feed opens no further line.
  std::vector<uint64_t> lineStarts = {0};
  // "a\nb\n" gives the starts 0 and 2, so two lines; an empty text still has one.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && i + 1 < text.size()) lineStarts.push_back(i + 1);
  const uint64_t lines = lineStarts.size();
  Require(startLine <= lines, "invalid_argument", "start_line is beyond the end of the file");
  const uint64_t begin = lineStarts[startLine - 1];
  // The start of the line after endLine, so the last line keeps its line feed. An endLine past the
  // end is clipped, not refused.
  const uint64_t wantedEnd = endLine < lines ? lineStarts[endLine] : text.size();
  uint64_t cut = std::min<uint64_t>(begin + kExcerptBytes, wantedEnd);
  // Never end inside a character.
  if (begin < cut && cut < text.size())
    while (cut > begin && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  uint64_t reportedEnd = startLine;
  if (cut > begin)
    reportedEnd = static_cast<uint64_t>(std::upper_bound(lineStarts.begin(), lineStarts.end(), cut - 1) - lineStarts.begin());

  const std::string bufferId = FindOpenDocument(path);
  // Frees an old snapshot before this one's texts are gathered.
  snapshots_.MakeRoom();
  ReadSnapshot snapshot;
  snapshot.path = path.string();
  snapshot.bufferId = bufferId;
  snapshot.diskText = ReadTextFile(path);
  snapshot.readBegin = begin;
  snapshot.readEnd = cut;
  // Must be copied before `text` is moved away below.
  std::string excerpt = text.substr(begin, cut - begin);
  snapshot.text = std::move(text);
  const uint64_t revision = snapshots_.Insert(std::move(snapshot));
  return {{"text", std::move(excerpt)},
          {"revision", revision},
          {"source", bufferId.empty() ? "disk" : "buffer"},
          {"start_line", startLine},
          {"end_line", reportedEnd},
          {"total_lines", lines},
          {"truncated", cut < wantedEnd},
          {"has_more", cut < snapshots_.Find(revision)->text.size()}};
}

}  // namespace drelk
