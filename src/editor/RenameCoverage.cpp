#include "editor/RenameCoverage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "code/Lexer.h"
#include "editor/LanguageRegistry.h"

namespace drelk {

namespace {

// As much as one reference search takes up in all: a larger source is not read on the frame.
constexpr uint64_t kCoverageFileLimit = 67108864;
constexpr uint64_t kLineTextLimit = 4096;

bool IsSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Names whose every use lies inside the scope that declares them.
bool IsLocalKind(int32_t kind) {
  return kind == kTokenVariable || kind == kTokenParameter || kind == kTokenMacroParameter ||
         kind == kTokenTemplateParam;
}

// Whether the line feed at `at` ends a directive: not when a backslash escapes it.
bool EndsDirective(std::string_view text, uint64_t at) {
  if (at > 0 && text[at - 1] == '\r') --at;
  return !(at > 0 && text[at - 1] == '\\');
}

// The preprocessor line that holds `offset`, with the lines it continues and those continuing it.
std::pair<uint64_t, uint64_t> DirectiveAround(std::string_view text, uint64_t offset) {
  uint64_t begin = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  begin = begin == std::string_view::npos || offset == 0 ? 0 : begin + 1;
  while (begin > 0 && !EndsDirective(text, begin - 1)) {
    const std::size_t feed = begin >= 2 ? text.rfind('\n', begin - 2) : std::string_view::npos;
    begin = feed == std::string_view::npos ? 0 : feed + 1;
  }
  uint64_t end = offset;
  for (; end < text.size(); ++end)
    if (text[end] == '\n' && EndsDirective(text, end)) break;
  return {begin, end};
}

enum class Read { kDone, kMissing, kFailed };

// A regular file's bytes; a path that is gone, or that is no longer a file (a folder, a FIFO),
// holds no source. O_NONBLOCK keeps a FIFO from holding the frame.
Read ReadWhole(const std::string& path, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Read::kMissing : Read::kFailed;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Read::kMissing;
  }
  bool ok = static_cast<uint64_t>(info.st_size) <= kCoverageFileLimit;
  char block[65536];
  while (ok) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    else if (got == 0) break;
    else {
      bytes.append(block, static_cast<std::size_t>(got));
      ok = bytes.size() <= kCoverageFileLimit;
    }
  }
  ::close(fd);
  return ok ? Read::kDone : Read::kFailed;
}

// One entry per place, with its line as the reference list gives it; `begins` ascend.
void AppendPlaces(std::vector<ReferenceEntry>& out, const std::string& path, const std::string& text,
                  const std::vector<uint64_t>& begins, uint64_t length) {
  uint64_t line = 0, line_begin = 0, scanned = 0;
  for (const uint64_t begin : begins) {
    for (; scanned < begin; ++scanned)
      if (text[scanned] == '\n') {
        ++line;
        line_begin = scanned + 1;
      }
    const std::size_t feed = text.find('\n', begin);
    const uint64_t line_end = feed == std::string::npos ? text.size() : feed;
    out.push_back({path, text.substr(line_begin, std::min(line_end - line_begin, kLineTextLimit)), begin,
                   begin + length, line});
  }
}

}  // namespace

std::vector<NamePlace> WholeNamePlaces(std::string_view text, std::string_view name, const LanguageRules& rules) {
  std::vector<NamePlace> places;
  if (name.empty() || text.find(name) == std::string_view::npos) return places;
  const bool directives = rules.lexer != kLexerLua && rules.lexer != kLexerJson && rules.lexer != kLexerCMake;
  const uint64_t n = text.size();
  uint64_t pos = 0;
  bool line_start = true;  // nothing but white space and comments since the last line feed
  bool directive = false;
  // Within a function-like #define the names of its parameters are those parameters: the place
  // of the directive's tokens, and whether `name` is one of them.
  enum class Define { kOther, kHash, kKeyword, kName, kParameters, kBody } define = Define::kOther;
  bool shadowed = false;
  // After #include (or #include_next, #import) a header named in angle brackets is a file
  // name, not a use: it is passed over like a string.
  bool header_next = false;
  uint64_t previous_end = 0;
  const auto end_directive = [&] {
    directive = shadowed = header_next = false;
    define = Define::kOther;
  };
  while (pos < n) {
    const char c = text[pos];
    if (c == '\n') {
      if (directive && EndsDirective(text, pos)) end_directive();
      line_start = true;
      ++pos;
      continue;
    }
    if (IsSpaceByte(c)) {
      ++pos;
      continue;
    }
    if (const uint64_t end = CommentEnd(text, pos, rules); end > pos) {
      pos = end;
      continue;
    }
    if (header_next && c == '<') {
      header_next = line_start = false;
      const std::size_t close = text.find_first_of(">\n", pos + 1);
      pos = close == std::string_view::npos ? n : text[close] == '>' ? close + 1 : close;
      previous_end = pos;
      continue;
    }
    header_next = false;
    const TokenSpan span = LexToken(text, pos, rules.lexer);
    const std::string_view token = text.substr(span.begin, span.end - span.begin);
    const bool identifier = span.kind == kTokenIdentifier;
    const bool named = identifier && token == name;
    if (c == '#' && line_start && directives) {
      directive = true;
      define = Define::kHash;
    } else if (define == Define::kHash) {
      define = identifier && token == "define" ? Define::kKeyword : Define::kOther;
      header_next = identifier && (token == "include" || token == "include_next" || token == "import");
    } else if (define == Define::kKeyword) {
      define = identifier ? Define::kName : Define::kOther;
    } else if (define == Define::kName) {
      define = token == "(" && span.begin == previous_end ? Define::kParameters : Define::kBody;
    } else if (define == Define::kParameters) {
      if (named) shadowed = true;
      if (token == ")") define = Define::kBody;
    }
    line_start = false;
    if (named) places.push_back({span.begin, directive, shadowed && define >= Define::kParameters});
    // A string's line feed still ends its line for the directive.
    for (uint64_t k = pos; k < span.end; ++k)
      if (text[k] == '\n' && directive && EndsDirective(text, k)) end_directive();
    previous_end = span.end;
    pos = span.end > pos ? span.end : pos + 1;
  }
  return places;
}

RenameCoverage CheckRenameCoverage(EditorService& service, const ReferenceResults& list, const PlannedTexts& planned) {
  RenameCoverage coverage;
  const Symbol& symbol = list.symbol;
  std::map<std::string, std::set<uint64_t>> renamed;
  for (const ReferenceEntry& entry : list.entries) renamed[entry.file].insert(entry.begin);
  const bool local = symbol.qualified_name.empty() && symbol.file == list.path && IsLocalKind(symbol.kind) &&
                     symbol.scope_begin < symbol.scope_end;
  // A macro's parameter lives in its directive alone, where every place of the name is it.
  const bool parameter = local && symbol.kind == kTokenMacroParameter && symbol.begin < list.text.size();
  const auto [directive_begin, directive_end] =
      parameter ? DirectiveAround(list.text, symbol.begin) : std::pair<uint64_t, uint64_t>{0, 0};

  const auto check = [&](const std::string& path, const std::string& text, const LanguageRules& rules) {
    const auto covered = renamed.find(path);
    std::vector<uint64_t> left;
    for (const NamePlace& place : WholeNamePlaces(text, symbol.name, rules)) {
      if (covered != renamed.end() && covered->second.count(place.begin) != 0) continue;
      if (parameter) {
        if (place.begin < directive_begin || place.begin >= directive_end) continue;
      } else if (place.macro_parameter) {
        continue;
      } else if (local && !place.directive && (place.begin < symbol.scope_begin || place.begin >= symbol.scope_end)) {
        continue;
      }
      left.push_back(place.begin);
    }
    AppendPlaces(coverage.unrenamed, path, text, left, symbol.name.size());
  };

  if (const LanguageRules* rules = service.languages ? service.languages->FindRules(list.path) : nullptr)
    check(list.path, list.text, *rules);
  if (local || !list.snapshot || !service.languages) return coverage;
  const IndexSnapshot& snapshot = *list.snapshot;
  std::string bytes;
  for (const auto& [key, record] : snapshot.files) {
    if (key.empty() || key.front() == '/') continue;  // outside the workspace: no rename writes there
    const std::string path = (std::filesystem::path(snapshot.root) / key).generic_string();
    if (path == list.path) continue;
    const LanguageRules* rules = service.languages->FindRules(path);
    if (!rules || rules->lexer != kLexerCLike) continue;
    const std::string* text = nullptr;
    for (const auto& [file, planText] : planned)
      if (file == path) text = planText;
    std::string buffer;
    if (!text) {
      if (const DocumentRecord* open = service.documents.FindByPath(path)) {
        buffer = service.DocumentText(open->id);
        text = &buffer;
      } else {
        const Read read = ReadWhole(path, bytes);
        if (read == Read::kMissing) continue;
        if (read == Read::kFailed) {
          coverage.error = path;
          return coverage;
        }
        text = &bytes;
      }
    }
    check(path, *text, *rules);
  }
  return coverage;
}

}  // namespace drelk
