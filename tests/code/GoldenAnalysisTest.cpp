// A realistic header and source pair against a hand-checked list of the symbols they declare.
// The source is analysed with the header's symbols as imports, as the workspace index hands
// them over. Set DRELK_UPDATE_GOLDEN=1 to rewrite the list after checking a change by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include <unistd.h>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

// Renders analysed symbols as text, one line each, and compares the whole text with a stored list,
// so a change in any printed property shows up as a line in a diff. The header goes through
// Describe first; its symbols come back through the out parameter, are given a file name and then
// serve as imports for the source. The second test skips the stored list and holds a symbols-only
// run against a full run of the same header. Both read their fixtures from this folder.
const std::filesystem::path kFolder = std::filesystem::path(DRELK_TEST_FIXTURES) / "code/fixtures/analyzer";

// A file that cannot be opened gives an empty string and no error, so the tests check their inputs
// for emptiness before analysing them. Binary mode keeps byte offsets the same as in the file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both numbers start at 1 and columns count bytes. In "ab\ncd", offset 4 gives 2:2. An offset past
// the end gives the position just after the last byte.
std::string LineColumn(const std::string& source, uint64_t offset) {
  uint64_t line = 1, column = 1;
  for (uint64_t k = 0; k < offset && k < source.size(); ++k) {
    if (source[k] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

// One line per symbol: position, kind, name, qualified name, signature, argument counts,
// definition flag and where the scope it owns begins.
std::string Describe(const std::string& label, const std::string& source, const std::vector<Symbol>& imports,
                     std::vector<Symbol>* symbols_out) {
  const LanguageRules rules = fixture::CxxRules();
  // The parser is driven directly because the scope a symbol owns is read from the parser's own
  // symbols and scopes after the analysis.
  Parser parser(source, rules, {}, kAnalysisFull, &imports);
  AnalysisResult result;
  parser.AnalyzeSource(result);
  EXPECT_FALSE(result.limited);
  // Position and kind together link a symbol in the result to its counterpart in the parser.
  std::map<std::tuple<uint64_t, uint64_t, int32_t>, int32_t> owned;
  for (const ParserSymbol& symbol : parser.symbols) {
    // Imported symbols carry offsets into another file's text, which could coincide with offsets
    // in this one, so they are left out of the map.
    if (!symbol.IsImported()) owned[{symbol.begin, symbol.end, symbol.kind}] = parser.Canonical(symbol.owned_scope);
  }
  std::string out = "== " + label + "\n";
  for (const Symbol& symbol : result.symbols) {
    std::string owns = "-";
    const auto found = owned.find({symbol.begin, symbol.end, symbol.kind});
    if (!symbol.file.empty()) {
      owns = "imported";
    } else if (found != owned.end() && found->second == 0) {
      owns = "file";
    } else if (found != owned.end() && found->second > 0) {
      // Bodies of imported types and namespaces have no place in this text.
      const Scope& scope = parser.scopes[static_cast<std::size_t>(found->second)];
      // A scope beginning at 0 is not the file scope here, as that case was handled above.
      owns = scope.begin == 0 ? "import" : LineColumn(source, scope.begin);
    }
    out += (symbol.file.empty() ? LineColumn(source, symbol.begin) : symbol.file) + " " +
           std::string(TokenKindName(symbol.kind)) + " " + symbol.name + " | " + symbol.qualified_name + " | " +
           symbol.signature + " | " + std::to_string(symbol.min_args) + ".." + std::to_string(symbol.max_args) +
           (symbol.is_definition ? " | def" : " | decl") + " | owns " + owns + " | type " + symbol.type_text + "\n";
  }
  if (symbols_out != nullptr) *symbols_out = result.symbols;
  return out;
}

TEST(GoldenAnalysis, GeometryHeaderAndSource) {
  const std::string header = ReadFile(kFolder / "geometry.h");
  const std::string source = ReadFile(kFolder / "geometry.cc");
  ASSERT_FALSE(header.empty());
  ASSERT_FALSE(source.empty());
  std::vector<Symbol> declared;
  std::string actual = Describe("geometry.h", header, {}, &declared);
  for (Symbol& symbol : declared) {
    // The file name marks these symbols as imports, and Describe prints it in place of a position.
    // Their occurrences refer to the header's text and are dropped.
    symbol.file = "geometry.h";
    symbol.occurrences.clear();
  }
  actual += Describe("geometry.cc", source, declared, nullptr);

  const std::filesystem::path expected_path = kFolder / "geometry.symbols.txt";
  if (const char* update = std::getenv("DRELK_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // list is read back below.
    std::ofstream(expected_path, std::ios::binary) << actual;
  }
  const std::string expected = ReadFile(expected_path);
  if (actual == expected) return;
  // The process id keeps test runs that overlap from writing to the same file.
  const std::filesystem::path actual_path =
      std::filesystem::temp_directory_path() / ("geometry.symbols." + std::to_string(::getpid()) + ".txt");
  std::ofstream(actual_path, std::ios::binary) << actual;
  // Error output is merged in, so if diff cannot read a file, its complaint appears in the failure
  // message. Should the command not start at all, the test still fails, only without the details.
  const std::string command = "diff -u '" + expected_path.string() + "' '" + actual_path.string() + "' 2>&1";
  std::string diff;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) diff.append(buffer, got);
    ::pclose(pipe);
  }
  std::filesystem::remove(actual_path);
  ADD_FAILURE() << "symbols differ from " << expected_path << ":\n" << diff;
}

TEST(GoldenAnalysis, SymbolsOnlyGivesTheSameSymbolsWithoutReferences) {
  const std::string header = ReadFile(kFolder / "geometry.h");
  const LanguageRules rules = fixture::CxxRules();
  const AnalysisResult full = Analyze(header, rules, {}, kAnalysisFull, {});
  const AnalysisResult symbols = Analyze(header, rules, {}, kAnalysisSymbolsOnly, {});
  // Has to be an ASSERT, because the loop uses the same index for both lists.
  ASSERT_EQ(symbols.symbols.size(), full.symbols.size());
  for (std::size_t k = 0; k < full.symbols.size(); ++k) {
    Symbol expected = full.symbols[k];
    // Occurrences are the one allowed difference, so they are cleared on the full side and the
    // remaining fields must match exactly.
    expected.occurrences.clear();
    EXPECT_EQ(symbols.symbols[k], expected) << expected.name;
  }
  EXPECT_TRUE(symbols.tokens.empty());
  EXPECT_TRUE(symbols.diagnostics.empty());
}

}  // namespace
}  // namespace drelk
