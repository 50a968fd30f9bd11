#pragma once
// What an analysis sees through a file's includes, and a function's other half, both read
// from an index snapshot alone.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "code/IncludeResolution.h"
#include "code/IndexRecords.h"

namespace drelk {

// What a file sees through its includes, where the index stores it: the records the
// declarations stand in are held here, so they stay valid whatever becomes of the snapshot
// (a later pass, a file indexed again). Not copyable: the declarations point into it.
struct IncludedDeclarations {
  std::vector<ImportedSymbol> symbols;  // in the order CollectIncludedSymbols gives
  std::vector<std::shared_ptr<const IndexFile>> records;
  std::deque<std::string> files;       // the absolute paths the declarations name
  std::deque<std::string> signatures;  // those a void parameter rewrite gave
  IncludedDeclarations() = default;
  IncludedDeclarations(IncludedDeclarations&&) = default;
  IncludedDeclarations& operator=(IncludedDeclarations&&) = default;
  IncludedDeclarations(const IncludedDeclarations&) = delete;
  IncludedDeclarations& operator=(const IncludedDeclarations&) = delete;
  std::vector<Symbol> Copies() const;
};

// CollectIncludedSymbols without the copies.
IncludedDeclarations CollectIncludedDeclarations(const IndexSnapshot& snapshot, const std::string& path,
                                                 std::string_view text, const CancelPredicate& cancel,
                                                 bool* limited = nullptr, IncludeResolutionMemo* memo = nullptr,
                                                 const std::vector<std::string>* spellings = nullptr,
                                                 std::unordered_set<std::string>* left_out = nullptr);

// One declaration per qualified name (per signature for functions) of the files reached
// breadth first from the includes of `text`, ordered by name. `path` is the file's own path,
// as a rule absolute. `limited`, when given, tells whether a bound cut the walk short.
// `spellings`, when given, are ScanIncludes(text) as the caller already has them.
// `left_out`, when given, receives the names of the declarations the selection drops (a
// macro defined twice, a function that is a macro as well): declared, but by none alone.
std::vector<Symbol> CollectIncludedSymbols(const IndexSnapshot& snapshot, const std::string& path,
                                           std::string_view text, const CancelPredicate& cancel,
                                           bool* limited = nullptr, IncludeResolutionMemo* memo = nullptr,
                                           const std::vector<std::string>* spellings = nullptr,
                                           std::unordered_set<std::string>* left_out = nullptr);

// The include texts of `text` (ScanIncludes) that resolve to no file of the snapshot, or to
// a workspace header whose own includes (followed within the workspace) miss one.
std::unordered_set<std::string> MissingIncludes(const IndexSnapshot& snapshot, const std::string& path,
                                                std::string_view text, const CancelPredicate& cancel);

// For a header: the names that the first few files of the snapshot including it see before
// it (what they declare and what their own includes bring), since a header may rely on its
// includers for them. Empty for another file, or when no indexed file includes it.
std::unordered_set<std::string> IncluderNames(const IndexSnapshot& snapshot, const std::string& path,
                                              const CancelPredicate& cancel);

// The stored definition (or declaration) of the function `symbol`, matched by qualified name
// and signature; nothing when there is none or two definitions stand in different places.
std::optional<Symbol> FindFunctionCounterpart(const IndexSnapshot& snapshot, const Symbol& symbol,
                                              bool want_definition);

// The one stored body of the type `symbol` (a struct, union, class or enum with a body),
// matched by qualified name; nothing when there is none or bodies stand in several places.
std::optional<Symbol> FindTypeDefinition(const IndexSnapshot& snapshot, const Symbol& symbol);

}  // namespace drelk
