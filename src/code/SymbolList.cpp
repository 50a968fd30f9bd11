/*
 * Keeps a list of symbols in one of two states, told apart by packed_: open, as plain symbols in
 * open_, or compact, as fixed-size entries that refer into shared texts and ranges. Whole lists
 * come in through constructors and assignments that call Compact; writing access goes through
 * Open, which turns the list back into plain symbols and leaves it so until Compact is called
 * again. View reads either state, and Plain caches whole symbols for a compact list.
 */
#include "code/SymbolList.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace drelk {

namespace {
// Guards the plain_ cache while Plain fills it, since that happens in a const method which several
// readers may call at once.
std::mutex plain_mutex;  // whole symbols of compact lists are made seldom: one lock for all
}  // namespace

SymbolList::SymbolList(std::vector<Symbol> symbols) : open_(std::move(symbols)) { Compact(); }

// The plain_ cache is left out: the copy makes its own on demand, and reading it here would need
// plain_mutex.
SymbolList::SymbolList(const SymbolList& other)
    : packed_(other.packed_),
      open_(other.open_),
      chars_(other.chars_),
      fixed_(other.fixed_),
      ranges_(other.ranges_),
      name_order_(other.name_order_) {}

// The source goes back to the open state with no cache, so its size is then read from open_ rather
// than from the moved entries.
SymbolList::SymbolList(SymbolList&& other) noexcept
    : packed_(other.packed_),
      open_(std::move(other.open_)),
      chars_(std::move(other.chars_)),
      fixed_(std::move(other.fixed_)),
      ranges_(std::move(other.ranges_)),
      name_order_(std::move(other.name_order_)) {
  other.packed_ = false;
  other.plain_.reset();
}

SymbolList& SymbolList::operator=(const SymbolList& other) {
  // The copy is finished before this list is touched, so an exception while copying leaves the old
  // contents in place.
  if (this != &other) *this = SymbolList(other);
  return *this;
}

SymbolList& SymbolList::operator=(SymbolList&& other) noexcept {
  if (this == &other) return *this;
  packed_ = other.packed_;
  open_ = std::move(other.open_);
  chars_ = std::move(other.chars_);
  fixed_ = std::move(other.fixed_);
  ranges_ = std::move(other.ranges_);
  name_order_ = std::move(other.name_order_);
  // The cache describes the symbols just replaced; kept, Plain would go on returning them.
  plain_.reset();
  other.packed_ = false;
  other.plain_.reset();
  return *this;
}

// The reference holds until the list is written to, assigned or destroyed. One lock covers both
// the test and the filling, so concurrent readers share one vector.
const std::vector<Symbol>& SymbolList::Plain() const {
  if (!packed_) return open_;
  std::lock_guard lock(plain_mutex);
  if (!plain_) plain_ = std::make_shared<const std::vector<Symbol>>(ToVector());
  return *plain_;
}

SymbolList::SymbolList(std::initializer_list<Symbol> symbols) : open_(symbols) { Compact(); }

SymbolList& SymbolList::operator=(std::vector<Symbol> symbols) {
  *this = SymbolList(std::move(symbols));
  return *this;
}

SymbolList& SymbolList::operator=(std::initializer_list<Symbol> symbols) {
  *this = SymbolList(symbols);
  return *this;
}

// The result points into this list's storage, so it must not outlive a change to the list. The
// index must be below size().
SymbolView SymbolList::View(std::size_t i) const {
  if (!packed_) return SymbolView(open_[i]);
  const Fixed& f = fixed_[i];
  SymbolView v;
  v.name = Text(f.name);
  v.kind = f.kind;
  v.begin = f.begin;
  v.end = f.end;
  v.scope_begin = f.scope_begin;
  v.scope_end = f.scope_end;
  v.occurrences = std::span<const TextRange>(ranges_.data() + f.first_range, f.ranges);
  v.container = Text(f.container);
  v.qualified_name = Text(f.qualified_name);
  v.file = Text(f.file);
  v.type_text = Text(f.type_text);
  v.is_definition = f.is_definition;
  v.is_unscoped_enumerator = f.is_unscoped_enumerator;
  v.signature = Text(f.signature);
  v.min_args = f.min_args;
  v.max_args = f.max_args;
  v.macro_role = Text(f.macro_role);
  return v;
}

// Builds everything beside open_ and sets packed_ last, so an exception on the way leaves the list
// readable in its open state.
void SymbolList::Compact() {
  if (packed_) return;
  constexpr uint64_t kMaxPosition = std::numeric_limits<uint32_t>::max();
  for (const Symbol& s : open_) {
    // One position too large for 32 bits keeps the whole list open; the narrowing casts further
    // down rely on this test.
    if (s.begin > kMaxPosition || s.end > kMaxPosition || s.scope_begin > kMaxPosition || s.scope_end > kMaxPosition) {
      return;
    }
  }
  // Each distinct text is kept once, found by a table keyed by views of the symbols' own
  // strings, which stay put until the symbols are released at the end.
  std::unordered_map<std::string_view, TextRef> refs{{std::string_view(), TextRef{0}}};
  refs.reserve(open_.size() * 3 + 1);
  std::string chars(1, '\0');  // the empty text
  auto ref = [&](const std::string& text) -> TextRef {
    const auto [found, fresh] = refs.try_emplace(text);
    if (fresh) {
      // Five bytes are the most a length below 4 GiB needs in seven-bit groups, so the offset of
      // every text fits a TextRef.
      if (chars.size() + text.size() + 5 > std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("symbol texts");
      }
      found->second = static_cast<TextRef>(chars.size());
      uint64_t length = text.size();
      // A length of 200 is written as 0xC8 0x01; one below 128 takes a single byte, which Text
      // reads without calling LongText.
      while (length >= 0x80) {
        chars += static_cast<char>(0x80 | (length & 0x7f));
        length >>= 7;
      }
      chars += static_cast<char>(length);
      chars += text;
    }
    return found->second;
  };
  std::vector<Fixed> fixed;
  fixed.reserve(open_.size());
  std::vector<TextRange> ranges;
  for (const Symbol& s : open_) {
    Fixed& f = fixed.emplace_back();
    f.name = ref(s.name);
    f.container = ref(s.container);
    f.qualified_name = ref(s.qualified_name);
    f.file = ref(s.file);
    f.type_text = ref(s.type_text);
    f.signature = ref(s.signature);
    f.macro_role = ref(s.macro_role);
    f.kind = s.kind;
    f.min_args = s.min_args;
    f.max_args = s.max_args;
    if (ranges.size() + s.occurrences.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::length_error("symbol ranges");
    }
    f.first_range = static_cast<uint32_t>(ranges.size());
    f.ranges = static_cast<uint32_t>(s.occurrences.size());
    ranges.insert(ranges.end(), s.occurrences.begin(), s.occurrences.end());
    f.begin = static_cast<uint32_t>(s.begin);
    f.end = static_cast<uint32_t>(s.end);
    f.scope_begin = static_cast<uint32_t>(s.scope_begin);
    f.scope_end = static_cast<uint32_t>(s.scope_end);
    f.is_definition = s.is_definition;
    f.is_unscoped_enumerator = s.is_unscoped_enumerator;
  }
  refs = {};
  chars.shrink_to_fit();
  ranges.shrink_to_fit();
  chars_ = std::move(chars);
  fixed_ = std::move(fixed);
  ranges_ = std::move(ranges);
  // Text reads chars_, so the order can only be built after the new texts and entries are in
  // place.
  std::vector<uint32_t> order;
  for (std::size_t i = 0; i < fixed_.size(); ++i) {
    if (!Text(fixed_[i].qualified_name).empty()) order.push_back(static_cast<uint32_t>(i));
  }
  // Equal names keep list order except that types go first: a function a::B, a type a::B and then
  // a::A are ordered 2, 1, 0.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (const int compared = Text(fixed_[a].qualified_name).compare(Text(fixed_[b].qualified_name)); compared != 0) {
      return compared < 0;
    }
    return fixed_[a].kind == kTokenType && fixed_[b].kind != kTokenType;
  });
  order.shrink_to_fit();
  name_order_ = std::move(order);
  // Swapping with an empty vector gives the memory back, which clear() would keep.
  std::vector<Symbol>().swap(open_);
  packed_ = true;
}

// Expects the first byte of the length, not of the text: 0xC8 0x01 gives 72 + 128 = 200, and the
// text starts after the last length byte.
std::string_view SymbolList::LongText(const char* at) {
  uint64_t length = 0;
  int shift = 0;
  const auto* byte = reinterpret_cast<const unsigned char*>(at);
  for (;; ++byte, shift += 7) {
    length |= static_cast<uint64_t>(*byte & 0x7f) << shift;
    if (*byte < 0x80) break;
  }
  return std::string_view(reinterpret_cast<const char*>(byte + 1), length);
}

// Drops the cache even for an open list, as the caller may change any symbol through the
// reference. Earlier views and references from Plain end here for a compact list.
std::vector<Symbol>& SymbolList::Open() {
  plain_.reset();
  if (packed_) {
    // Must come before the compact parts are emptied, because ToVector reads them through View.
    open_ = ToVector();
    packed_ = false;
    chars_ = {};
    fixed_ = {};
    ranges_ = {};
    name_order_ = {};
  }
  return open_;
}

std::vector<Symbol> SymbolList::ToVector() const {
  if (!packed_) return open_;
  std::vector<Symbol> symbols;
  symbols.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) symbols.push_back(View(i).ToSymbol());
  return symbols;
}

// Compares through views, so a compact list can equal an open one.
bool SymbolList::operator==(const SymbolList& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    if (!(View(i) == other.View(i))) return false;
  }
  return true;
}

bool SymbolList::operator==(const std::vector<Symbol>& other) const {
  if (size() != other.size()) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    if (!(View(i) == SymbolView(other[i]))) return false;
  }
  return true;
}

// The replacements change only the local view; the record's list stays as it is.
Symbol ImportedSymbol::Copy() const {
  SymbolView view = View();
  // Keeps the first range alone; a symbol without any stays without.
  if (view.occurrences.size() > 1) view.occurrences = view.occurrences.first(1);
  if (file) view.file = *file;
  if (signature) {
    view.signature = *signature;
    view.min_args = 0;
    view.max_args = 0;
  }
  return view.ToSymbol();
}

}  // namespace drelk
