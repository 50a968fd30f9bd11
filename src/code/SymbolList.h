#pragma once
// The symbols of one index record. A record keeps its symbols for as long as the index runs,
// tens of thousands of them, so a list given whole (an analysis's result, a record read back)
// is kept compact: every distinct text of the list once, and per symbol a few fixed fields
// that number its texts. Reading costs nothing through View; a Symbol is made on request.
// Writing through the list (operator[], push_back, the mutable iterators) unpacks it into
// plain symbols first, which is what tests and builders that fill a record one symbol at a
// time get; the index hands only whole lists to the records it keeps.
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "code/Analysis.h"

namespace drelk {

class SymbolList {
 public:
  SymbolList() = default;
  SymbolList(std::vector<Symbol> symbols);              // NOLINT: a list of symbols is one
  SymbolList(std::initializer_list<Symbol> symbols);    // NOLINT
  SymbolList& operator=(std::vector<Symbol> symbols);
  SymbolList& operator=(std::initializer_list<Symbol> symbols);
  SymbolList(const SymbolList& other);
  SymbolList(SymbolList&& other) noexcept;
  SymbolList& operator=(const SymbolList& other);
  SymbolList& operator=(SymbolList&& other) noexcept;

  std::size_t size() const { return packed_ ? fixed_.size() : open_.size(); }
  bool empty() const { return size() == 0; }
  // The i-th symbol where it lies: what the index reads.
  SymbolView View(std::size_t i) const;
  bool IsCompact() const { return packed_; }
  // Single fields of the i-th symbol, for walks that read a few fields of many symbols.
  int32_t KindAt(std::size_t i) const { return packed_ ? fixed_[i].kind : open_[i].kind; }
  bool IsDefinitionAt(std::size_t i) const { return packed_ ? fixed_[i].is_definition : open_[i].is_definition; }
  std::string_view NameAt(std::size_t i) const {
    return packed_ ? Text(fixed_[i].name) : std::string_view(open_[i].name);
  }
  std::string_view ContainerAt(std::size_t i) const {
    return packed_ ? Text(fixed_[i].container) : std::string_view(open_[i].container);
  }
  std::string_view QualifiedNameAt(std::size_t i) const {
    return packed_ ? Text(fixed_[i].qualified_name) : std::string_view(open_[i].qualified_name);
  }
  std::string_view SignatureAt(std::size_t i) const {
    return packed_ ? Text(fixed_[i].signature) : std::string_view(open_[i].signature);
  }
  std::string_view TypeTextAt(std::size_t i) const {
    return packed_ ? Text(fixed_[i].type_text) : std::string_view(open_[i].type_text);
  }
  std::string_view MacroRoleAt(std::size_t i) const {
    return packed_ ? Text(fixed_[i].macro_role) : std::string_view(open_[i].macro_role);
  }
  // A compact list's symbols that have a qualified name, by that name, types before the rest
  // of a name, otherwise in list order: what a walk over several lists merges rather than
  // sorts. Empty for a list that is not compact.
  std::span<const uint32_t> NameOrder() const { return name_order_; }
  std::string_view FileAt(std::size_t i) const {
    return packed_ ? Text(fixed_[i].file) : std::string_view(open_[i].file);
  }

  // The list as whole symbols. A compact list makes them on first use and keeps them with
  // it, so this is for callers that need Symbol objects (tests, tools), not for the index.
  using const_iterator = std::vector<Symbol>::const_iterator;
  using iterator = std::vector<Symbol>::iterator;
  const std::vector<Symbol>& Plain() const;
  const Symbol& operator[](std::size_t i) const { return Plain()[i]; }
  const_iterator begin() const { return Plain().begin(); }
  const_iterator end() const { return Plain().end(); }

  // Writing access: the plain symbols.
  Symbol& operator[](std::size_t i) { return Open()[i]; }
  iterator begin() { return Open().begin(); }
  iterator end() { return Open().end(); }
  void push_back(Symbol symbol) { Open().push_back(std::move(symbol)); }
  Symbol& emplace_back() { return Open().emplace_back(); }
  void reserve(std::size_t count) { Open().reserve(count); }
  void resize(std::size_t count) { Open().resize(count); }
  void clear() { *this = SymbolList(); }

  // The list in its compact form (it may already be), unless a position lies past 4 GiB.
  void Compact();
  std::vector<Symbol> ToVector() const;

  bool operator==(const SymbolList& other) const;
  bool operator==(const std::vector<Symbol>& other) const;

 private:
  // A text of the list: where it starts among the texts. Each text there is its length, in
  // seven-bit groups (the low first, the high bit set on all but the last), then its bytes;
  // the first is the empty text, which every empty field refers to.
  using TextRef = uint32_t;
  // One symbol: its texts by reference, its numbers as they are. Its positions lie in a text
  // the index reads whole, far below 4 GiB: a list with one past that is left whole instead.
  struct Fixed {
    TextRef name = 0;
    TextRef container = 0;
    TextRef qualified_name = 0;
    TextRef file = 0;
    TextRef type_text = 0;
    TextRef signature = 0;
    TextRef macro_role = 0;
    int32_t kind = 0;
    int32_t min_args = -1;
    int32_t max_args = -1;
    uint32_t first_range = 0;
    uint32_t ranges = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
    uint32_t scope_begin = 0;
    uint32_t scope_end = 0;
    bool is_definition = false;
    bool is_unscoped_enumerator = false;
  };
  std::vector<Symbol>& Open();
  std::string_view Text(TextRef ref) const {
    const char* at = chars_.data() + ref;
    const auto first = static_cast<unsigned char>(*at);
    if (first < 0x80) return std::string_view(at + 1, first);
    return LongText(at);
  }
  static std::string_view LongText(const char* at);

  bool packed_ = false;
  std::vector<Symbol> open_;
  mutable std::shared_ptr<const std::vector<Symbol>> plain_;  // a compact list's whole symbols, once asked for
  std::string chars_;  // the distinct texts one after another
  std::vector<Fixed> fixed_;
  std::vector<TextRange> ranges_;
  std::vector<uint32_t> name_order_;
};

// A declaration handed to an analysis where it is stored, not copied: a symbol of a record's
// list (or a whole Symbol), and what the handing out changes of it. The caller keeps the
// records alive for the analysis.
struct ImportedSymbol {
  const SymbolList* list = nullptr;  // with `index`; or else
  const Symbol* whole = nullptr;
  uint32_t index = 0;
  const std::string* file = nullptr;       // in place of the record's own, when given
  const std::string* signature = nullptr;  // when given, in its place, taking no argument

  SymbolView View() const { return list ? list->View(index) : SymbolView(*whole); }
  std::string_view Name() const { return list ? list->NameAt(index) : std::string_view(whole->name); }
  std::string_view QualifiedName() const {
    return list ? list->QualifiedNameAt(index) : std::string_view(whole->qualified_name);
  }
  std::string_view Container() const { return list ? list->ContainerAt(index) : std::string_view(whole->container); }
  std::string_view TypeText() const { return list ? list->TypeTextAt(index) : std::string_view(whole->type_text); }
  std::string_view MacroRole() const { return list ? list->MacroRoleAt(index) : std::string_view(whole->macro_role); }
  int32_t Kind() const { return list ? list->KindAt(index) : whole->kind; }
  std::string_view File() const {
    if (file) return *file;
    return list ? list->FileAt(index) : std::string_view(whole->file);
  }
  std::string_view Signature() const {
    if (signature) return *signature;
    return list ? list->SignatureAt(index) : std::string_view(whole->signature);
  }
  // The declaration as handed out: with its declaring range, without its references.
  Symbol Copy() const;
};

}  // namespace drelk
