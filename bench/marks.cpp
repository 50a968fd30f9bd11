// Counts the "unresolved" marks the basic analysis puts on the C and C++ files of a folder,
// the way the editor computes them: the folder is indexed with the toolchain's headers, and
// each file is analysed with the declarations its includes reach. The language rules are the
// ones the example languages plug-in registers. Prints the count per file, then the total.
//   marks FOLDER [--list | --symbols | --file NAME]   (--list also prints every marked name
//   with its line, --symbols the symbols the index holds for each file, --file the symbols
//   of one file's own analysis)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "code/IncludedSymbols.h"
#include "code/WorkspaceIndex.h"

namespace fs = std::filesystem;

namespace {

// The base for both languages. Type words such as int are not here but in kCTypes.
const std::vector<const char*> kCKeywords = {
    "auto",     "break",  "case",   "const",   "continue", "default", "do",      "else",           "enum",
    "extern",   "for",    "goto",   "if",      "inline",   "register", "restrict", "return",       "sizeof",
    "static",   "struct", "switch", "typedef", "union",    "volatile", "while",   "_Static_assert", "NULL",
    "true",     "false"};
// Added on top of kCKeywords for C++, never used alone, so words that both languages share need no
// second entry.
const std::vector<const char*> kCppKeywords = {
    "alignas",  "alignof",      "catch",     "class",     "concept",     "constexpr",  "consteval", "constinit",
    "const_cast", "co_await",   "co_return", "co_yield",  "decltype",    "delete",     "dynamic_cast", "explicit",
    "export",   "final",        "friend",    "mutable",   "namespace",   "new",        "noexcept",  "nullptr",
    "operator", "override",     "private",   "protected", "public",      "reinterpret_cast", "requires",
    "static_assert", "static_cast", "template", "this",   "throw",       "try",        "typeid",    "typename",
    "using",    "virtual"};
const std::vector<const char*> kCTypes = {
    "void",    "char",    "short",    "int",      "long",     "float",    "double",    "signed",   "unsigned",
    "bool",    "_Bool",   "size_t",   "ssize_t",  "ptrdiff_t", "intptr_t", "uintptr_t", "off_t",   "wchar_t",
    "va_list", "int8_t",  "int16_t",  "int32_t",  "int64_t",  "uint8_t",  "uint16_t",  "uint32_t", "uint64_t",
    "FILE"};

// Fills in the C rules first and, when cpp is set, extends them. A word added to the C lists
// therefore reaches C++ files as well, while class and the std names stay unknown to the C rules.
drelk::LanguageRules Rules(bool cpp) {
  drelk::LanguageRules rules;
  rules.lexer = drelk::kLexerCLike;
  rules.line_comment = "//";
  rules.block_comment_start = "/*";
  rules.block_comment_stop = "*/";
  for (const char* word : kCKeywords) rules.keywords.insert(word);
  for (const char* word : kCTypes) rules.builtin_types.insert(word);
  rules.type_declarations = {"struct", "union", "enum", "typedef"};
  if (cpp) {
    for (const char* word : kCppKeywords) rules.keywords.insert(word);
    for (const char* word : {"char8_t", "char16_t", "char32_t"}) rules.builtin_types.insert(word);
    rules.type_declarations.insert("class");
    rules.qualified_names = {{"std::string", drelk::kTokenType},      {"std::vector", drelk::kTokenType},
                             {"std::map", drelk::kTokenType},         {"std::unique_ptr", drelk::kTokenType},
                             {"std::shared_ptr", drelk::kTokenType},  {"std", drelk::kTokenNamespace}};
  }
  return rules;
}

// Binary mode keeps the bytes as they are on disk, so the offsets that Analyze reports can index
// straight into this text.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Marks are recognised by their whole message, so this text must equal the analyzer's word for
// word; otherwise no diagnostic matches and each count is zero.
constexpr std::string_view kUnresolved = "Unresolved by the shallow analyzer; this may be valid code.";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: marks FOLDER [--list]\n");
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]).lexically_normal();
  // Only argv[2] is looked at for an option, so the three exclude one another, and --file takes
  // effect only when a name follows it.
  const bool list = argc > 2 && std::strcmp(argv[2], "--list") == 0;
  const bool dump = argc > 2 && std::strcmp(argv[2], "--symbols") == 0;
  const std::string only = argc > 3 && std::strcmp(argv[2], "--file") == 0 ? argv[3] : "";
  drelk::IndexLanguages languages;
  // The extension alone picks the rules: .h gets the C set even in a C++ folder, while .hpp gets
  // the C++ set.
  for (const char* ext : {".c", ".h"}) languages.emplace(ext, Rules(false));
  for (const char* ext : {".cc", ".cpp", ".cxx", ".hpp", ".hh", ".hxx"}) languages.emplace(ext, Rules(true));

  // The index keeps what it read under FOLDER/.drelk; a folder that had none gets it removed
  // again, so the next run reads every file anew.
  const bool fresh = !fs::exists(root / ".drelk");
  // The process id in the name gives runs going on at the same time separate storage folders.
  const fs::path storage = fs::temp_directory_path() / ("drelk-marks-" + std::to_string(::getpid()));
  drelk::WorkspaceIndex index(1);
  index.SetStorageDirectory(storage.string());
  const auto started = std::chrono::steady_clock::now();
  index.Start(root.generic_string(), languages, {});
  while (!(index.Status().ready && !index.Status().scanning)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above polls every 50 ms, so this time can exceed the real indexing time by about that
  // much.
  const double index_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // One snapshot serves the whole run, so each file is analysed against the same state of the
  // index.
  const auto snapshot = index.Snapshot();
  if (dump) {
    for (const auto& [key, record] : snapshot->files) {
      for (const drelk::Symbol& s : record->symbols) {
        std::printf("%s: %s kind=%d qualified=%s type=%s signature=%s definition=%d\n", key.c_str(), s.name.c_str(),
                    s.kind, s.qualified_name.c_str(), s.type_text.c_str(), s.signature.c_str(), s.is_definition);
      }
    }
  }

  // Keyed by relative path, so the report comes out sorted by name whatever order the directory
  // walk takes.
  std::map<std::string, std::size_t> counts;
  std::size_t total = 0;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // Lower-casing lets FOO.CPP match ".cpp"; note that .H becomes .h and so gets the C rules. The
    // lambda takes unsigned char because tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto language = languages.find(ext);
    if (language == languages.end()) continue;
    const std::string text = ReadAll(entry.path());
    const std::string path = entry.path().generic_string();
    // Filled from two sources, the collection of included symbols and then the names from
    // IncluderNames; both must have run before Analyze receives it.
    std::unordered_set<std::string> left_out;
    const std::vector<drelk::Symbol> imports =
        drelk::CollectIncludedSymbols(*snapshot, path, text, {}, nullptr, nullptr, nullptr, &left_out);
    const std::unordered_set<std::string> missing = drelk::MissingIncludes(*snapshot, path, text, {});
    for (const std::string& name : drelk::IncluderNames(*snapshot, path, {})) left_out.insert(name);
    const drelk::AnalysisResult result =
        drelk::Analyze(text, language->second, {}, drelk::kAnalysisFull, imports, &left_out, &missing);
    // The name must equal the path relative to FOLDER, with forward slashes: src/a.c matches,
    // ./src/a.c does not. The other files are still analysed and counted.
    if (!only.empty() && fs::relative(entry.path(), root).generic_string() == only) {
      for (const drelk::Symbol& s : result.symbols) {
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(s.begin, text.size())), '\n'));
        std::printf("%s kind=%d line=%zu file=%s type=%s signature=%s\n", s.name.c_str(), s.kind, s.file.empty() ? line : 0,
                    s.file.c_str(), s.type_text.c_str(), s.signature.c_str());
      }
    }
    std::size_t marks = 0;
    for (const drelk::Diagnostic& d : result.diagnostics) {
      // Diagnostics with any other message are left out of the count.
      if (d.message != kUnresolved) continue;
      ++marks;
      if (list) {
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + d.begin, '\n'));
        std::printf("%s:%zu: %s\n", fs::relative(entry.path(), root).generic_string().c_str(), line,
                    text.substr(d.begin, d.end - d.begin).c_str());
      }
    }
    ++files;
    total += marks;
    // Files without marks are stored too, but the report below skips them; they still count in the
    // number of files.
    counts[fs::relative(entry.path(), root).generic_string()] = marks;
  }
  for (const auto& [name, marks] : counts) {
    if (marks > 0) std::printf("%6zu %s\n", marks, name.c_str());
  }
  // The two file counts differ in source: the first is the files analysed in this loop, the last
  // the entries in the index's snapshot.
  std::printf("%zu marks in %zu files (index %.1f s, %llu files indexed)\n", total, files, index_seconds,
              static_cast<unsigned long long>(snapshot->files.size()));
  // Passing an error code keeps a failed clean-up from throwing after the results are printed.
  std::error_code ignored;
  fs::remove_all(storage, ignored);
  // A .drelk folder that was there before the run is kept.
  if (fresh) fs::remove_all(root / ".drelk", ignored);
  // The exit code is 0 however many marks were found; the result is in the printed counts.
  return 0;
}
