#include "Index.h"

#include <algorithm>

namespace seeker {

std::string FoldAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void Chunk::push_back(Entry entry) {
  starts_.push_back(static_cast<uint32_t>(names_.size()));
  names_.append(std::string_view(entry.folded).substr(entry.nameOffset));
  names_.push_back('\0');
  entries_.push_back(std::move(entry));
}

std::size_t Chunk::EntryAt(std::size_t at) const {
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
}

void AppendEntry(Chunk& batch, std::string path, uint32_t kind) {
  const std::size_t slash = path.rfind('/');
  Entry entry;
  entry.folded = FoldAscii(path);
  entry.nameOffset = slash == std::string::npos ? 0 : static_cast<uint32_t>(slash + 1);
  entry.kind = kind;
  entry.path = std::move(path);
  batch.push_back(std::move(entry));
}

void FlushBatch(Index& index, Chunk& batch) {
  if (batch.empty()) return;
  auto chunk = std::make_shared<const Chunk>(std::move(batch));
  {
    std::lock_guard<std::mutex> hold(index.lock);
    index.chunks.push_back(chunk);
    index.count += static_cast<uint32_t>(chunk->size());
  }
  batch = Chunk();
  batch.reserve(kChunkEntries);
}

}  // namespace seeker
