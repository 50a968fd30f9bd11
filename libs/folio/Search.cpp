#include "folio/DocumentImpl.h"

namespace pdf {

namespace {

// Case folding for Basic Latin and Latin-1 letters.
std::uint32_t Fold(std::uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

// A pattern element that stands for a run of white space.
constexpr std::uint32_t kSpaceRun = 0xFFFFFFFF;

bool IsSpace(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0; }

// Folded code points, each run of white space as one kSpaceRun: a space of the pattern matches
// any gap of the page's text, a line end included.
std::vector<std::uint32_t> Pattern(const std::u16string& units) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size()) {
      u = 0x10000 + ((u - 0xD800) << 10) + (std::uint32_t(units[i + 1]) - 0xDC00);
      ++i;
    }
    if (!IsSpace(u)) out.push_back(Fold(u));
    else if (out.empty() || out.back() != kSpaceRun) out.push_back(kSpaceRun);
  }
  return out;
}

// The number of glyphs a match starting at `at` covers, or 0 for none.
std::size_t MatchesAt(const std::vector<Glyph>& glyphs, std::size_t at, const std::vector<std::uint32_t>& pattern) {
  std::size_t g = at;
  for (std::uint32_t want : pattern) {
    if (g >= glyphs.size()) return 0;
    if (want == kSpaceRun) {
      if (!IsSpace(glyphs[g].codepoint)) return 0;
      while (g < glyphs.size() && IsSpace(glyphs[g].codepoint)) ++g;
    } else {
      if (Fold(glyphs[g].codepoint) != want) return 0;
      ++g;
    }
  }
  return g - at;
}

struct Match {
  std::int32_t index = -1;
  std::int32_t count = 0;
};

// Forward: the first match starting at `start` or later. Backward: the last one starting at
// `start` or earlier, -1 meaning from the end of the page.
Match FindOnPage(const std::vector<Glyph>& glyphs, const std::vector<std::uint32_t>& pattern,
                 std::int64_t start, bool backward) {
  std::int64_t n = std::int64_t(glyphs.size());
  if (pattern.empty() || n == 0) return {};
  auto at = [&](std::int64_t i) -> Match {
    std::size_t count = MatchesAt(glyphs, std::size_t(i), pattern);
    return count ? Match{std::int32_t(i), std::int32_t(count)} : Match{};
  };
  if (backward) {
    for (std::int64_t i = start < 0 ? n - 1 : std::min(start, n - 1); i >= 0; --i)
      if (Match m = at(i); m.index >= 0) return m;
  } else {
    for (std::int64_t i = std::max<std::int64_t>(start, 0); i < n; ++i)
      if (Match m = at(i); m.index >= 0) return m;
  }
  return {};
}

}  // namespace

void FindText(Document::Impl& impl, const Job& job) {
  auto current = [&] { return impl.Current(job) && job.serial == impl.search_serial.load(); };
  std::vector<std::uint32_t> pattern = Pattern(Utf8ToUtf16(job.text));
  std::int32_t n = impl.document_pages;
  std::int32_t start = std::clamp(job.page, 1, std::max(n, 1));
  std::int32_t s = start - 1;

  std::int32_t i, c;
  bool continuing;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    i = impl.search_index;
    c = impl.search_count;
    continuing = impl.search_text == job.text && impl.anchor_page == job.page;
  }

  // Glyphs of a page: the cached raster's when there is one, else made as the render job does.
  auto glyphs_of = [&](std::int32_t index, bool* ok) {
    {
      std::lock_guard<std::mutex> lock(impl.mutex);
      for (auto it = impl.cache.rbegin(); it != impl.cache.rend(); ++it)
        if (it->page->page == index + 1) {
          *ok = true;
          return it->page->glyphs;
        }
    }
    std::vector<Glyph> glyphs;
    *ok = false;
    fz_page* page = EngineLoadPage(impl.document, index);
    if (!page) return glyphs;
    bool complete = true;
    glyphs = PageGlyphs(page, nullptr, {}, &complete);
    EngineClosePage(page);
    *ok = true;
    return glyphs;
  };

  Match found;
  std::int32_t found_page = 0;
  if (n >= 1 && current()) {
    std::int32_t first = ((s % n) + 2 * n) % n;
    if (!(job.backward && continuing && i == 0)) {
      bool ok = false;
      std::vector<Glyph> glyphs = glyphs_of(first, &ok);
      if (ok) {
        std::int64_t from;
        if (continuing && i >= 0) from = job.backward ? std::int64_t(i) - 1 : std::int64_t(i) + std::max(1, c);
        else from = job.backward ? -1 : 0;
        found = FindOnPage(glyphs, pattern, from, job.backward);
        if (found.index >= 0) found_page = first + 1;
      }
    }
    for (std::int32_t k = 1; found_page == 0 && k <= n - 1; ++k) {
      if (!current()) return;
      std::int32_t index = job.backward ? (s - k + 2 * n) % n : (s + k + 2 * n) % n;
      bool ok = false;
      std::vector<Glyph> glyphs = glyphs_of(index, &ok);
      if (!ok) continue;
      found = FindOnPage(glyphs, pattern, job.backward ? -1 : 0, job.backward);
      if (found.index >= 0) found_page = index + 1;
    }
  }

  std::lock_guard<std::mutex> lock(impl.mutex);
  if (!current()) return;
  impl.searching = false;
  impl.search_page = found_page;
  impl.anchor_page = found_page;
  impl.search_index = found_page ? found.index : -1;
  impl.search_count = found_page ? found.count : 0;
  impl.search_text = job.text;
  impl.search_message = found_page ? "Match on page " + std::to_string(found_page) : "No matches.";
}

}  // namespace pdf
