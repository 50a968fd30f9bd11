#pragma once
// The hot-reload watcher's filter: whether a path below the built-in plug-in folder is one
// of the "live_files" a plug-in's manifest lists (such files are reloaded by the plug-in
// itself, so editing one must not reload every plug-in).
#include <string>

namespace drelk {

class PluginManager;

// `relativePath` is relative to the built-in plug-in folder, with "/" separators: the first
// segment names a plug-in folder, the rest is compared byte for byte with that plug-in's
// list. Records whose manifest failed to load are passed over. Malformed paths give false.
bool IsPluginLiveFile(const PluginManager& plugins, const std::string& relativePath);

}  // namespace drelk
