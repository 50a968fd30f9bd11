#pragma once
// PDF files made at test time with the engine's own writer: pages of known text in a standard
// font, outlines, a password.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "folio/Document.h"

namespace folio_test {

struct TextRun {
  double x = 72, y = 720, size = 12;
  std::string text;  // Latin-1 letters, digits and punctuation
};

struct FixturePage {
  double width = 612, height = 792;
  std::vector<TextRun> runs;
  std::string raw;  // more content operators
};

struct OutlineItem {
  enum class Target { none, dest, go_to, named, far_index };
  std::string title;
  Target target = Target::dest;
  int page = 0;  // 0-based
  std::vector<OutlineItem> children;
  // When >= 0, this item's /Next leads back to the sibling of that index.
  int next_back_to = -1;
};

struct FixtureOptions {
  std::string password;  // AES-256 user password when not empty
  std::vector<OutlineItem> outline;
};

void WritePdf(const std::string& path, const std::vector<FixturePage>& pages, const FixtureOptions& options = {});
// A PDF written by hand, for structures the engine's writer would not make: object N is
// objects[N - 1], object 1 the catalog, with a cross-reference table.
std::string PdfOfObjects(const std::vector<std::string>& objects);
// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when it is missing.
long ProcessKiB(const char* field);
// A page that takes the engine long to draw: thousands of full-page fills.
FixturePage HeavyPage(int fills = 4000);
// A page with `count` characters of text, no spaces.
FixturePage PageOfCharacters(std::size_t count);
// Pages whose text is "Page N" and the given words.
std::vector<FixturePage> PagesWithWords(int count, const std::vector<std::pair<int, std::string>>& words);

// A fresh folder under the test temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Polls until `done` holds or `seconds` pass.
bool WaitFor(const std::function<bool()>& done, double seconds = 60);
nlohmann::json State(pdf::Document& doc);
bool WaitLoaded(pdf::Document& doc);
bool WaitIdle(pdf::Document& doc);  // not loading, not rendering, no pending rasters, not searching
// Opens without a password and waits until the document is loaded and its first renders are done.
bool OpenAndSettle(pdf::Document& doc, const std::string& path);
std::uint64_t EnginePageLoads();

// Puts a page of its own making into the document's cache (newest end).
std::shared_ptr<const pdf::Page> InjectPage(pdf::Document& doc, int page, int width, std::size_t pixel_bytes = 16,
                                            std::vector<pdf::Glyph> glyphs = {});
std::vector<int> CachedPages(pdf::Document& doc);
// Waits until the worker has taken every queued job (it then blocks while the caller holds
// the engine lock).
bool QueueTaken(pdf::Document& doc);

}  // namespace folio_test
