#pragma once
// The pass phases after per-file indexing: every include of the snapshot is resolved (what
// it reaches and the sources beside it join the index), then files whose reading depends
// on macros or namespaces from their includes are analysed again with those declarations.
#include <set>
#include <string>

#include "code/IncludeCatalogue.h"
#include "code/IncludeConfiguration.h"
#include "code/IncludeResolution.h"
#include "code/IndexFileTask.h"

namespace drelk {

// What the namespace-context phase needs of the resolution phase.
struct IncludeContext {
  std::string fingerprint;      // H: include folders, discovery mode, every key, hash and include
  std::set<std::string> names;  // names of scope macros and aliases of void
};

IncludeContext ResolveIncludes(IndexFileContext& context, const std::string& root, const IncludeConfiguration& include,
                               const IncludeCatalogue& catalogue, IncludeTargetCheck& check);

// H of a snapshot; include texts are hashed as their raw bytes.
std::string IncludeConfigurationFingerprint(const IndexSnapshot& snapshot);
std::set<std::string> ContextSensitiveNames(const IndexSnapshot& snapshot);

void RefreshNamespaceContexts(IndexFileContext& context, const std::string& root, const IncludeContext& include);

}  // namespace drelk
