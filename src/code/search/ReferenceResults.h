#pragma once
// One list of references: the request that asked for it and what was found, from clangd
// or from the basic search over the index.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "code/Analysis.h"
#include "code/IndexRecords.h"
#include "code/LanguageRules.h"
#include "code/clangd/ClangdSession.h"

namespace drelk {

struct ReferenceEntry {
  std::string file;
  std::string lineText;
  uint64_t begin = 0;  // byte offsets into the file's text
  uint64_t end = 0;
  uint64_t line = 0;
};

struct ReferenceResults {
  uint64_t requestId = 0;
  uint64_t revision = 0;
  std::string documentId;
  std::string path;
  std::string text;
  Symbol symbol;
  std::shared_ptr<const IndexSnapshot> snapshot;
  std::map<std::string, LanguageRules> rules;
  std::set<std::string> dirtyPaths;
  std::vector<ReferenceEntry> entries;
  bool limited = false;
  bool cancelled = false;
  std::shared_ptr<const ClangdReply> clangdReply;  // null for a basic list
  std::string error;
};

}  // namespace drelk
