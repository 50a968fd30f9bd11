#pragma once
// A successful symbol answer of clangd as the editor's reply: locations with their line
// texts, hover text or the rename's edits, every offset resolved on the texts the reply keeps
// in `files`, and every response bounded (100 files, 16 MiB of text, 10000 locations or
// edits, 32 KiB of hover text). Session thread; failures throw.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "code/clangd/ClangdSession.h"

namespace drelk {

using SymbolFileReader = std::function<ClangdFile(const std::string& path)>;

// The files of one response, each read once, within the count and byte budgets.
class SymbolResponseFiles {
 public:
  SymbolResponseFiles(std::map<std::string, ClangdFile>& files, SymbolFileReader reader)
      : files_(files), reader_(std::move(reader)) {}
  const ClangdFile& Get(const std::string& path);

 private:
  std::map<std::string, ClangdFile>& files_;
  SymbolFileReader reader_;
  uint64_t bytes_ = 0;
};

ClangdReply ParseSymbolResponse(const ClangdRequest& request, const nlohmann::json& result,
                                const std::string& documentPath, const std::string& workspaceRoot,
                                SymbolFileReader reader);

// The rename branch: a WorkspaceEdit as sorted, non-overlapping edits inside the workspace.
void WorkspaceEditParser(const nlohmann::json& result, const std::string& workspaceRoot, SymbolResponseFiles& files,
                         ClangdReply& reply);

}  // namespace drelk
