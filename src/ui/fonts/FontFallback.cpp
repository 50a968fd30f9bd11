/*
 * Works out which faces back up a text font for one UI locale. GlyphFallbackFaces takes the
 * system's candidates from QuerySystemFallbackFaces, completes them from the catalogue in
 * BuildFallbackList and keeps the result per locale. Each entry carries a category, and the same
 * three script tables drive both AllowedInCategory, which decides what an entry counts as
 * covering, and FallbackExcludeRanges, which lists what it must leave out, so a change to a table
 * moves both.
 */
#include "ui/fonts/FontFallback.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "platform/FontConfig.h"

namespace drelk {
namespace {

struct Range {
  uint32_t first, last;
};
constexpr Range kIconRange = {0xEA00, 0xEDFF};
const std::vector<Range> kHan = {{0x2E80, 0x2FDF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x323AF}};
const std::vector<Range> kKana = {{0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0xFF66, 0xFF9F}, {0x1B000, 0x1B16F}};
const std::vector<Range> kHangul = {{0x1100, 0x11FF}, {0x3130, 0x318F}, {0xA960, 0xA97F}, {0xAC00, 0xD7FF}, {0xFFA0, 0xFFDC}};

const std::vector<std::string> kKorean = {"Noto Sans KR", "Noto Sans CJK KR", "Malgun Gothic", "Gulim"};
const std::vector<std::string> kJapanese = {"Noto Sans JP", "Noto Sans CJK JP", "Meiryo", "Yu Gothic", "MS PGothic", "Microsoft YaHei"};
const std::vector<std::string> kSimplifiedChinese = {"Noto Sans SC", "Noto Sans CJK SC", "Microsoft YaHei", "SimSun"};
const std::vector<std::string> kTraditionalChinese = {"Noto Sans TC", "Noto Sans CJK TC", "Microsoft JhengHei", "PMingLiU"};

// One of these lies in kKana (0x30A2), one in kHangul (0xD55C) and three in kHan, so the system is
// asked about each script.
constexpr std::array<char32_t, 5> kSampleCharacters = {0x6587, 0x30A2, 0x7F16, 0x6A94, 0xD55C};
constexpr const char* kBuiltInFallbackFiles[] = {"msyh.ttc", "malgun.ttf", "meiryo.ttc"};
// Reaches just past 0x323AF, the highest point of the tables. Points from this size up are neither
// marked nor counted, so they cannot keep the greedy loop running.
constexpr uint32_t kBitmapSize = 0x32400;

bool InAny(const std::vector<Range>& table, uint32_t cp) {
  return std::any_of(table.begin(), table.end(), [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

std::string& Locale() {
  static std::string locale = "en-US";
  return locale;
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// `resolved` must already have gone through ResolveFontPath, as only the catalogue side is
// resolved here. The result points into `faces`.
const InstalledFace* CatalogueFace(const std::vector<InstalledFace>& faces, const std::string& resolved, uint32_t index) {
  for (const InstalledFace& face : faces)
    if (face.source.faceIndex == index && ResolveFontPath(face.source.path) == resolved) return &face;
  return nullptr;
}

// The first family of the table that the system has, as a candidate of `category`.
void AddFirstFamilyFace(const std::vector<std::string>& table, int32_t category, std::vector<FontSource>& out) {
  for (const std::string& family : table) {
    platform::FontFace face = platform::InstalledFamilyFace(family);
    if (face.path.empty()) continue;
    out.push_back({face.path, face.faceIndex, category});
    return;
  }
}

}  // namespace

void SetFallbackLocale(const std::string& tag) { Locale() = tag.empty() ? "en-US" : tag; }

std::string FallbackLocale() { return Locale(); }

// Refuses only the other scripts' tables: 0x30A2 is refused for kFallbackHan and allowed for
// kFallbackKana, while a Latin letter passes in every category.
bool AllowedInCategory(int32_t category, uint32_t codePoint) {
  switch (category) {
    case kFallbackHan: return !InAny(kKana, codePoint) && !InAny(kHangul, codePoint);
    case kFallbackKana: return !InAny(kHan, codePoint) && !InAny(kHangul, codePoint);
    case kFallbackHangul: return !InAny(kHan, codePoint) && !InAny(kKana, codePoint);
    default: return true;
  }
}

const ImWchar* FallbackExcludeRanges(int32_t category) {
  // Built once. Table t belongs to category t + 1, and category 0 gets just the icon pair.
  // Category 2 holds that pair, five Han pairs, five Hangul pairs and the final zero, 23 values.
  // ImWchar must be 32 bits wide: 0x20000 cut to 16 bits would be 0 and end the list early.
  static const std::array<std::vector<ImWchar>, 4> lists = [] {
    std::array<std::vector<ImWchar>, 4> out;
    const std::vector<Range>* tables[] = {&kHan, &kKana, &kHangul};
    for (int c = 0; c < 4; ++c) {
      out[c] = {static_cast<ImWchar>(kIconRange.first), static_cast<ImWchar>(kIconRange.last)};
      for (int t = 0; c != 0 && t < 3; ++t) {
        if (t == c - 1) continue;  // the category's own table
        for (const Range& r : *tables[t]) {
          out[c].push_back(static_cast<ImWchar>(r.first));
          out[c].push_back(static_cast<ImWchar>(r.last));
        }
      }
      out[c].push_back(0);
    }
    return out;
  }();
  return lists[category >= 0 && category < 4 ? category : 0].data();
}

const std::vector<std::string>& LocaleFamilies(const std::string& tag) {
  // Brings tags to one form first, so "zh_TW" is compared as "zh-tw" and its language is "zh".
  std::string lower;
  for (char c : tag) {
    if (c == '_') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    lower += c;
  }
  const std::string language = lower.substr(0, lower.find('-'));
  if (language == "ko") return kKorean;
  if (language == "ja") return kJapanese;
  if (language == "zh") {
    const bool hant = lower.size() > 4 && lower.find("-hant") != std::string::npos;
    if (hant || lower.find("-tw") != std::string::npos || lower.find("-hk") != std::string::npos ||
        lower.find("-mo") != std::string::npos)
      return kTraditionalChinese;
  }
  return kSimplifiedChinese;
}

std::vector<FontSource> QuerySystemFallbackFaces(const std::string& tag) {
  std::vector<FontSource> out;
  // For a Japanese tag the first two calls can add the same face twice. Both entries are needed,
  // since one refuses kana and the other Han.
  AddFirstFamilyFace(LocaleFamilies(tag), kFallbackHan, out);
  AddFirstFamilyFace(kJapanese, kFallbackKana, out);
  AddFirstFamilyFace(kKorean, kFallbackHangul, out);
  const std::string lang = tag.empty() ? "en-US" : tag;
  for (char32_t sample : kSampleCharacters) {
    platform::FontFace face = platform::FallbackFaceForCharacter(sample, lang);
    if (face.path.empty()) continue;
    const bool listed = std::any_of(out.begin(), out.end(), [&](const FontSource& s) {
      return s.category == kFallbackAnyScript && s.path == face.path && s.faceIndex == face.faceIndex;
    });
    if (!listed) out.push_back({face.path, face.faceIndex, kFallbackAnyScript});
  }
  return out;
}

std::vector<FontSource> BuildFallbackList(std::vector<FontSource> candidates, const std::vector<InstalledFace>& faces) {
  // Gives a candidate the catalogue's spelling of its path. CatalogueFace compares exactly, so a
  // difference in letter case could otherwise leave the candidate's coverage unmarked.
  for (FontSource& candidate : candidates) {
    for (const InstalledFace& face : faces) {
      if (face.source.faceIndex == candidate.faceIndex && EqualIgnoringAsciiCase(ResolveFontPath(face.source.path), candidate.path)) {
        candidate.path = face.source.path;
        break;
      }
    }
  }
  if (candidates.empty())
    for (const char* name : kBuiltInFallbackFiles) candidates.push_back({name, 0, kFallbackAnyScript});

  std::vector<FontSource> list;
  for (const FontSource& candidate : candidates)
    if (FontFileExists(ResolveFontPath(candidate.path))) list.push_back(candidate);

  std::vector<bool> covered(kBitmapSize, false);
  auto mark = [&covered](uint32_t cp) {
    if (cp < kBitmapSize) covered[cp] = true;
  };
  // An entry absent from the catalogue stays in the list but marks nothing. Points its category
  // forbids are not marked either, so a later face can still be added for them.
  for (const FontSource& entry : list) {
    if (const InstalledFace* face = CatalogueFace(faces, ResolveFontPath(entry.path), entry.faceIndex))
      for (uint32_t cp : face->coverage)
        if (AllowedInCategory(entry.category, cp)) mark(cp);
  }
  // Each round adds the face with the most uncovered points; on a tie the earlier one wins. With A
  // covering {1,2,3} and B covering {3,4}, A is added for three points, then B for point 4, and
  // the third round finds nothing. The loop ends because each added face marks at least one new
  // point.
  for (;;) {
    const InstalledFace* best = nullptr;
    std::size_t bestCount = 0;
    // Faces sharing one coverage list (a collection's faces) are counted once per round.
    std::map<const std::vector<uint32_t>*, std::size_t> counted;
    for (const InstalledFace& face : faces) {
      // A face cannot add more than it covers: one that cannot beat the best is not counted.
      if (face.style != 0 || face.coverage.size() <= bestCount) continue;
      auto [it, fresh] = counted.emplace(&face.coverage.points(), 0);
      if (fresh)
        for (uint32_t cp : face.coverage) it->second += cp < kBitmapSize && !covered[cp];
      const std::size_t count = it->second;
      if (count > bestCount) {
        best = &face;
        bestCount = count;
      }
    }
    if (!best) break;
    list.push_back({best->source.path, best->source.faceIndex, kFallbackAnyScript});
    for (uint32_t cp : best->coverage) mark(cp);
  }
  return list;
}

const std::vector<FontSource>& GlyphFallbackFaces() {
  // The start computes the list on a worker; map entries stay where they are once made.
  static std::mutex mutex;
  // Held during the computation too, so a second caller waits for the list instead of building it
  // again.
  std::lock_guard lock(mutex);
  static std::map<std::string, std::vector<FontSource>> lists;
  const std::string locale = Locale();
  auto it = lists.find(locale);
  if (it == lists.end())
    it = lists.emplace(locale, BuildFallbackList(QuerySystemFallbackFaces(locale), InstalledFaces())).first;
  return it->second;
}

const platform::FontFace& EmojiFace() {
  static const platform::FontFace emoji = platform::FirstOutlineFaceOfGeneric("emoji");
  return emoji;
}

}  // namespace drelk
