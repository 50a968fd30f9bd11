// The analyzer over the system's own headers: every file of the C++ library headers, then the
// other headers in sorted path order until a fixed budget of bytes is read, so the sanitizer
// build stays well inside the time-out whatever packages the machine holds. No sanitizer
// report, and the result's invariants hold for every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "code/AnalysisFixtures.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

// The value is 33,554,432 bytes, compared with the running total before a file is opened, so it
// bounds when reading stops and not the exact amount read.
constexpr uint64_t kBudget = 32ull << 20;

// The order in which a directory is iterated is unspecified, so the sort is what makes two runs on
// one machine read the same files. A root that cannot be opened gives an empty list, and an error
// midway ends the walk with what was gathered so far.
std::vector<fs::path> SortedFiles(const fs::path& root, const fs::path& skip) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       it != end; it.increment(error)) {
    if (error) break;
    if (!skip.empty() && it->path() == skip) {
      // This must come before the increment, which would otherwise descend into the skipped
      // directory.
      it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, hence the separate link test. An error either call leaves
    // behind is overwritten by the increment, so a file that vanishes does not end the walk.
    if (it->is_regular_file(error) && !it->is_symlink(error)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// An ASSERT leaves only this function, so the caller has to ask for fatal failures itself.
void CheckInvariants(const fs::path& path, const std::string& text, const AnalysisResult& result) {
  const uint64_t size = text.size();
  SCOPED_TRACE(path.string());
  for (std::size_t k = 0; k < result.tokens.size(); ++k) {
    const TokenSpan& span = result.tokens[k];
    ASSERT_LE(span.begin, span.end);
    ASSERT_LE(span.end, size);
    if (k > 0) {
      ASSERT_LE(result.tokens[k - 1].begin, span.begin);
    }
  }
  ASSERT_LE(result.symbols.size(), 20000u);
  for (std::size_t k = 0; k < result.symbols.size(); ++k) {
    const Symbol& symbol = result.symbols[k];
    if (k > 0) {
      ASSERT_LE(result.symbols[k - 1].begin, symbol.begin);
    }
    // A symbol with a file name has offsets into that other file, which cannot be measured against
    // this text's size.
    if (!symbol.file.empty()) continue;
    ASSERT_LE(symbol.begin, symbol.end);
    ASSERT_LE(symbol.end, size);
    ASSERT_LE(symbol.scope_begin, symbol.scope_end) << symbol.name;
    ASSERT_LE(symbol.scope_end, size);
    for (std::size_t o = 0; o < symbol.occurrences.size(); ++o) {
      const TextRange& range = symbol.occurrences[o];
      ASSERT_LE(range.begin, range.end);
      ASSERT_LE(range.end, size);
      if (o > 0) {
        const TextRange& before = symbol.occurrences[o - 1];
        // Occurrences are ordered by begin, then by end: {4,7} followed by {4,9} passes, the
        // reverse fails, and an exact repeat is accepted.
        ASSERT_TRUE(before.begin < range.begin || (before.begin == range.begin && before.end <= range.end));
      }
    }
  }
  for (const BracketPair& pair : result.bracket_pairs) {
    ASSERT_LE(pair.open_end, pair.close_begin);
    ASSERT_LE(pair.close_end, size);
  }
}

void Sweep(int32_t level) {
  LanguageRules rules = fixture::CxxRules();
  rules.qualified_names = {{"std", kTokenNamespace}, {"std::vector", kTokenType}, {"std::move", kTokenFunction},
                           {"std::size_t", kTokenType}};
  std::vector<fs::path> files = SortedFiles("/usr/include/c++/12", {});
  const std::size_t library_files = files.size();
  for (fs::path& path : SortedFiles("/usr/include", "/usr/include/c++")) files.push_back(std::move(path));
  uint64_t bytes = 0;
  std::size_t analysed = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    // Library files are read whatever they add up to; the budget can stop the loop only after the
    // last of them.
    if (k >= library_files && bytes >= kBudget) break;
    std::ifstream in(files[k], std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    bytes += text.size();
    ++analysed;
    const AnalysisResult result = Analyze(text, rules, {}, level, {});
    EXPECT_FALSE(result.cancelled);
    CheckInvariants(files[k], text, result);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::cout << "analysed " << analysed << " files (" << library_files << " under /usr/include/c++/12), " << bytes
            << " bytes at level " << level << "\n";
  ::testing::Test::RecordProperty("files", static_cast<int>(analysed));
  ::testing::Test::RecordProperty("bytes", std::to_string(bytes));
  EXPECT_GT(library_files, 0u);
  EXPECT_GT(analysed, 1000u);
  EXPECT_LE(bytes, kBudget + (8ull << 20));  // the last file read may pass the budget
}

TEST(HeaderSweep, Full) { Sweep(kAnalysisFull); }

TEST(HeaderSweep, SymbolsOnly) { Sweep(kAnalysisSymbolsOnly); }

}  // namespace
}  // namespace drelk
