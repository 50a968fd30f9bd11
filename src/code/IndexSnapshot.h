#pragma once
// The two files in which the workspace index keeps its passes: ".drelk/index/snapshot.json"
// below the root (the workspace's own files, keyed relative to it) and "external.json" in
// the per-user folder (files outside any workspace, keyed by absolute path). Both are caches:
// every reading fault gives an empty result and the pass analyses the files anew.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "code/IndexRecords.h"

namespace drelk {

inline constexpr int kIndexFormatVersion = 14;
inline constexpr uint64_t kIndexFileLimit = 33554432;  // largest file read, text written
inline constexpr size_t kIndexMaxRecords = 10000;
inline constexpr size_t kIndexMaxRecordSymbols = 20000;
inline constexpr uint64_t kIndexMaxSymbols = 250000;
inline constexpr uint64_t kIndexMaxFileSize = 4194304;
inline constexpr size_t kIndexMaxIncludes = 256;

// 16 hexadecimal digits over every extension's rules, in the rules' member order; equal
// tables give equal fingerprints in every run. Throws on text that is not valid UTF-8.
std::string LanguageFingerprint(const IndexLanguages& languages);

// One stored record, checked; null when it breaks a rule. Throws the JSON library's errors
// for a missing key or a value of the wrong type.
std::shared_ptr<IndexFile> ReadIndexFile(const nlohmann::json& value, bool external, uint64_t symbolsAccepted);
// The stored form of a record under `key`; adds its share to the running size estimate.
nlohmann::json WriteIndexFile(const std::string& key, const IndexFile& file, const std::string& namespaceContext,
                              uint64_t& sizeEstimate);

// The persisted snapshot of `root` (revision 1), or a new empty one. Never throws.
std::shared_ptr<IndexSnapshot> ReadSnapshot(const std::filesystem::path& root, const std::string& fingerprint);
// The external records stored in `directory`; empty when none are usable. Never throws.
ExternalIndex ReadExternalIndex(const std::string& directory, const std::string& fingerprint);

// Replaces the persisted snapshot with the workspace records of `snapshot`. False when the
// index folder is unusable, a cap is passed, the pass was superseded or the write failed.
// A record holding text that is not valid UTF-8 is left out (it is analysed again).
bool WriteSnapshot(const IndexSnapshot& snapshot, const std::string& fingerprint, const CancelPredicate& cancel);
// Merges the external records of `snapshot` into `external` and rewrites "external.json"
// when one of them is new or changed.
void WriteExternalIndex(const std::string& directory, const std::string& fingerprint, const IndexSnapshot& snapshot,
                        ExternalIndex& external, const CancelPredicate& cancel);

// The include-closure fingerprint of a "used:" namespace context; "" for any other form.
std::string UsedContextValue(const std::string& text);

// `text` as a JSON string, as the stored files write it: the escapes of compact JSON, every
// other byte as it is.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace drelk
