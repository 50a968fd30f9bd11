// Times the shallow analyzer over a header tree (by default the whole of /usr/include) at the
// levels the syntax worker and the workspace index use, and prints files, bytes, seconds and
// throughput per level. A plain timed program, run by hand from a Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "code/Analysis.h"

namespace fs = std::filesystem;

namespace {

// Builds the single rule set that main hands to Analyze for every text, whatever the file's
// extension, so plain C headers are read with the C++ keywords too.
drelk::LanguageRules CxxRules() {
  drelk::LanguageRules rules;
  rules.lexer = drelk::kLexerCLike;
  for (const char* word :
       {"alignas", "alignof", "asm", "auto", "bool", "break", "case", "catch", "char", "class", "const", "constexpr",
        "const_cast", "continue", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else", "enum",
        "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long",
        "mutable", "namespace", "new", "noexcept", "nullptr", "operator", "private", "protected", "public",
        "register", "reinterpret_cast", "return", "short", "signed", "sizeof", "static", "static_assert",
        "static_cast", "struct", "switch", "template", "this", "throw", "true", "try", "typedef", "typeid",
        "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while"}) {
    rules.keywords.insert(word);
  }
  // Words such as int and bool are in the keyword set as well; wchar_t and size_t are only here.
  for (const char* word : {"auto", "bool", "char", "double", "float", "int", "long", "short", "signed", "unsigned",
                           "void", "wchar_t", "size_t"}) {
    rules.builtin_types.insert(word);
  }
  rules.type_declarations = {"class", "struct", "union", "enum"};
  rules.line_comment = "//";
  rules.block_comment_start = "/*";
  rules.block_comment_stop = "*/";
  rules.qualified_names = {{"std", drelk::kTokenNamespace}, {"std::vector", drelk::kTokenType}};
  return rules;
}

// Sums for one level. main makes a new one per level, so no count carries over from the level
// before.
struct Totals {
  std::size_t files = 0;
  uint64_t bytes = 0;
  std::size_t symbols = 0;
  std::size_t limited = 0;
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path root = "/usr/include";
  // Both levels run by default, full first; --level replaces the list with one entry.
  std::vector<int32_t> levels = {drelk::kAnalysisFull, drelk::kAnalysisSymbolsOnly};
  for (int k = 1; k < argc; ++k) {
    // The k + 1 < argc test sends a flag without its value to the usage message instead of reading
    // past the arguments.
    if (std::strcmp(argv[k], "--root") == 0 && k + 1 < argc) {
      root = argv[++k];
    } else if (std::strcmp(argv[k], "--level") == 0 && k + 1 < argc) {
      const std::string level = argv[++k];
      if (level == "full") {
        levels = {drelk::kAnalysisFull};
      } else if (level == "symbols_only") {
        levels = {drelk::kAnalysisSymbolsOnly};
      } else {
        std::fprintf(stderr, "analyzer: --level is full or symbols_only, not %s\n", level.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: analyzer [--root DIR] [--level full|symbols_only]\n");
      return 2;
    }
  }

  std::vector<fs::path> paths;
  std::error_code error;
  // With the error code the iterator does not throw: a root that cannot be opened gives an empty
  // walk, which ends in the "no files" message and exit code 1.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       it != end; it.increment(error)) {
    if (error) break;
    // is_regular_file follows links, so the symlink test is what keeps a header linked under a
    // second name from being counted twice.
    if (it->is_regular_file(error) && !it->is_symlink(error)) paths.push_back(it->path());
  }
  if (paths.empty()) {
    std::fprintf(stderr, "analyzer: no files under %s\n", root.c_str());
    return 1;
  }
  // Directory order is unspecified; sorting makes runs over the same tree analyse the files in the
  // same order.
  std::sort(paths.begin(), paths.end());
  // All texts are in memory before any clock starts, so the times exclude disk reads, and both
  // levels work on the same bytes. An empty file still counts as a file.
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const fs::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    texts.push_back(content.str());
  }

  const drelk::LanguageRules rules = CxxRules();
  // With no imports each header is analysed on its own, without the declarations its includes
  // would bring.
  const std::vector<drelk::Symbol> no_imports;
  for (int32_t level : levels) {
    Totals totals;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : texts) {
      const drelk::AnalysisResult result = drelk::Analyze(text, rules, {}, level, no_imports);
      ++totals.files;
      totals.bytes += text.size();
      totals.symbols += result.symbols.size();
      if (result.limited) ++totals.limited;
    }
    totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // MB means 1e6 bytes: 250,000,000 bytes in 2 s print as 250.0 MB and 125.0 MB/s. A measured
    // time of zero prints a rate of 0.0 rather than dividing by it.
    std::printf("%-12s %7zu files %10.1f MB %9zu symbols %5zu limited %8.2f s %8.1f MB/s\n",
                level == drelk::kAnalysisFull ? "full" : "symbols_only", totals.files, totals.bytes / 1e6,
                totals.symbols, totals.limited, totals.seconds,
                totals.seconds > 0 ? totals.bytes / 1e6 / totals.seconds : 0.0);
  }
  return 0;
}
