#include "code/IncludeConfiguration.h"

#include "code/CompileCommands.h"

namespace drelk {

void AddAllowedRoot(std::vector<AllowedRoot>& roots, const std::filesystem::path& folder) {
  std::string prefix = folder.lexically_normal().string();
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  std::string folded = prefix;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  roots.push_back({std::move(prefix), std::move(folded)});
}

IncludeConfiguration ConfigureIncludeSearch(const std::string& root, const IncludeSettings& settings,
                                            IndexSnapshot& snapshot) {
  const std::filesystem::path root_path(root);
  IncludeSearch search = LoadCompileCommands(root_path, settings);
  snapshot.toolchain_discovery = std::move(search.toolchain_notes);
  snapshot.configured_include_directory_count = search.toolchain_start;
  snapshot.include_group_ends = std::move(search.group_ends);
  snapshot.automatic_discovery = settings.automatic_discovery;
  for (const std::string& code : search.issue_codes) {
    RecordIndexIssue(snapshot, "editor.extraIncludeDirectories", "", code);
  }
  IncludeConfiguration configuration;
  AddAllowedRoot(configuration.allowed_roots, root_path);
  for (const std::filesystem::path& folder : search.directories) {
    snapshot.include_directories.push_back(folder.string());
    AddAllowedRoot(configuration.allowed_roots, folder);
  }
  configuration.directories = std::move(search.directories);
  configuration.compile_command_files = std::move(search.compile_command_files);
  return configuration;
}

void IndexWorkspaceFiles(IndexFileContext& context, const std::string& root, const IncludeSettings& settings,
                         WorkspaceListing& listing, IncludeConfiguration& include) {
  listing = ListWorkspaceFiles(root, context.statistics, context.snapshot, context.cancel);
  // Every listed file is known from here on: the progress counts out of all of them, and
  // their tasks do not count them again.
  for (const ListedFile& file : listing.files) {
    if (context.started.insert(file.key).second) context.statistics.discovered += 1;
  }
  if (context.publish_progress) context.publish_progress();
  // The analyses run on several threads first; the files still join in listing order.
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  files.reserve(listing.files.size());
  for (const ListedFile& file : listing.files) files.emplace_back(file.path, file.key);
  PreparedAnalyses prepared;
  context.prepared = &prepared;
  {
    IndexPreparation ahead(context, files, context.parse_workers);
    // A superseded pass runs through without work: the task returns at once.
    for (std::size_t i = 0; i < files.size(); ++i) {
      ahead.Take(i, prepared);
      IndexFileTask(context, files[i].first, files[i].second, false);
      prepared.clear();  // an analysis the task could not use is dropped with its file
      ahead.Follow(context);
    }
  }
  context.prepared = nullptr;
  include = ConfigureIncludeSearch(root, settings, context.snapshot);
}

}  // namespace drelk
