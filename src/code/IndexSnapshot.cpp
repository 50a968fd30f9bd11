/*
 * Turns index records into JSON and back, for a workspace's own snapshot file and for the external
 * file shared between workspaces. Reading goes through ReadRecords and ReadIndexFile, which accept
 * a document whole or not at all; their public callers answer a fault with an empty result, so a
 * damaged or outdated store costs a new analysis and nothing more. Writing first drops records
 * that cannot be stored, then checks an estimated size, and only then produces text. The text is
 * built by hand, so its member order and symbol positions have to agree with what the reader
 * expects. No state is kept between calls; the helper threads of a write have returned before it
 * goes on.
 */
#include "code/IndexSnapshot.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <sys/stat.h>
#include <vector>

#include "code/ContentHash.h"
#include "code/IndexFileTask.h"
#include "code/IndexStorage.h"
#include "code/PathForms.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"

namespace drelk {
namespace {

using nlohmann::json;

// A flat allowance per record for member names, numbers and punctuation, which SizeEstimate does
// not count one by one.
constexpr uint64_t kRecordSurcharge = 256;
// The same allowance per symbol, on top of the lengths of its strings.
constexpr uint64_t kSymbolSurcharge = 128;

// An unordered set may list equal words in a different order from run to run; sorting makes the
// fingerprint depend on the words alone.
json SortedWords(const std::unordered_set<std::string>& words) {
  std::vector<std::string> sorted(words.begin(), words.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// Throws for a number such as 0 or 1 instead of converting it. ReadSnapshot and ReadExternalIndex
// catch the exception and give up the whole file.
bool ReadFlag(const json& value) {
  if (!value.is_boolean()) {
    throw json::type_error::create(302, std::string("type must be boolean, but is ") + value.type_name(), &value);
  }
  return value.get<bool>();
}

// Keeps the two stores apart: a key that would fit a workspace is refused in the external file,
// and the other way round. An external key must be absolute and already normalised, so
// "/usr/lib/../include/a.h" is refused; otherwise one file could have records under several
// spellings.
bool IsUsableKey(const std::string& key, bool external) {
  if (!external) return IsSafeRelativePath(key);
  if (IsSafeRelativePath(key) || key.empty() || key.front() != '/') return false;
  return std::filesystem::path(key).lexically_normal().string() == key;
}

// Strict serialisation refuses such text; a record that holds any is skipped by the writers
// rather than failing the whole file.
bool IsWritable(const std::string& key, const IndexFile& file) {
  // AppendJsonString copies bytes from 0x80 up unchanged, so this check is what keeps invalid
  // UTF-8 out of the stored file. The record's own path is not looked at, because the writers
  // store the map key in its place.
  const auto ok = [](std::string_view s) { return platform::IsValidUtf8(s); };
  if (!ok(key) || !ok(file.hash) || !ok(file.namespace_context)) return false;
  if (!std::all_of(file.includes.begin(), file.includes.end(), ok)) return false;
  for (std::size_t i = 0; i < file.symbols.size(); ++i) {
    const SymbolView s = file.symbols.View(i);
    if (!ok(s.name) || !ok(s.container) || !ok(s.qualified_name) || !ok(s.type_text) || !ok(s.signature) ||
        !ok(s.macro_role)) {
      return false;
    }
  }
  return true;
}

// Reads root/.drelk/index/snapshot.json or directory/external.json into records; false
// on any fault. `root` is null for the external file.
bool ReadRecords(const std::filesystem::path& file, const std::string& fingerprint, const std::string* root,
                 IndexFileMap& files, uint64_t& symbols) {
  // Malformed JSON, a missing member or a wrong type throws rather than returning false, so
  // callers need a catch as well. On either kind of failure `files` may already hold some records,
  // and callers must discard it.
  std::string text;
  if (!ReadFileLimited(file, kIndexFileLimit, text)) return false;
  const json doc = json::parse(text, nullptr, true, false);
  if (!doc.is_object()) return false;
  // An absent member reads as null, which equals neither the version nor the fingerprint, so a
  // document without them is refused too.
  if (!(doc.value("version", json()) == json(kIndexFormatVersion))) return false;
  if (!(doc.value("language", json()) == json(fingerprint))) return false;
  // The root is stored with the records, so a snapshot carried along to another folder does not
  // pass for that folder's own.
  if (root && !(doc.value("root", json()) == json(*root))) return false;
  const json& list = doc.at("files");
  if (!list.is_array() || list.size() > kIndexMaxRecords) return false;
  for (const json& element : list) {
    // `symbols` is the running total over the records accepted so far. ReadIndexFile checks it
    // together with the new record's count, which makes the symbol limit hold for the document and
    // not just for one record.
    std::shared_ptr<IndexFile> record = ReadIndexFile(element, root == nullptr, symbols);
    if (!record) return false;
    symbols += record->symbols.size();
    // Copied, not moved: the record keeps its path, and the map needs the same text as its key.
    std::string key = record->path;
    // A key that appears twice makes the document invalid; neither record is preferred.
    if (!files.emplace(std::move(key), std::move(record)).second) return false;
  }
  return true;
}

}  // namespace

// Stored with the records and compared on reading, so a change to a language's rules discards
// results made under the old ones. The JSON objects sort by name, so the order in which the
// unordered map is walked has no effect on the hash.
std::string LanguageFingerprint(const IndexLanguages& languages) {
  json all = json::object();
  for (const auto& [extension, rules] : languages) {
    json roles = json::object();
    for (const auto& [name, role] : rules.qualified_names) roles[name] = role;
    all[extension] = json::array({rules.lexer, SortedWords(rules.keywords), SortedWords(rules.builtin_types),
                                  SortedWords(rules.type_declarations), rules.line_comment, rules.block_comment_start,
                                  rules.block_comment_stop, roles});
  }
  return ContentHashHex(all.dump());
}

// Faults come out in two ways: a missing or wrongly typed member throws, a value outside its
// limits returns null. `symbolsAccepted` is the number of symbols taken from earlier records of
// the same document.
std::shared_ptr<IndexFile> ReadIndexFile(const json& value, bool external, uint64_t symbolsAccepted) {
  auto file = std::make_shared<IndexFile>();
  file->path = value.at("path").get<std::string>();
  file->mtime = value.at("mtime").get<int64_t>();
  file->size = value.at("size").get<uint64_t>();
  file->hash = value.at("hash").get<std::string>();
  file->namespace_context = value.at("namespace_context").get<std::string>();
  file->limited = ReadFlag(value.at("limited"));
  if (!IsUsableKey(file->path, external)) return nullptr;
  if (file->size > kIndexMaxFileSize || file->hash.size() != 16) return nullptr;
  file->includes = value.at("includes").get<std::vector<std::string>>();
  if (file->includes.size() > kIndexMaxIncludes) return nullptr;
  const json& symbols = value.at("symbols");
  if (!symbols.is_array() || symbols.size() > kIndexMaxRecordSymbols) return nullptr;
  // Checked before the symbols are read, so a record that would pass the total limit is refused
  // without building them.
  if (symbolsAccepted + symbols.size() > kIndexMaxSymbols) return nullptr;
  std::vector<Symbol> read;
  read.reserve(symbols.size());
  for (const json& element : symbols) {
    Symbol s;
    // The positions 0 to 14 are the format. AppendIndexFile and WriteIndexFile put the fields in
    // this same order, and a change has to be made in all three, with a new kIndexFormatVersion so
    // that stored files in the old layout are refused.
    s.name = element.at(0).get<std::string>();
    s.kind = element.at(1).get<int32_t>();
    s.begin = element.at(2).get<uint64_t>();
    s.end = element.at(3).get<uint64_t>();
    s.scope_begin = element.at(4).get<uint64_t>();
    s.scope_end = element.at(5).get<uint64_t>();
    s.container = element.at(6).get<std::string>();
    s.qualified_name = element.at(7).get<std::string>();
    s.type_text = element.at(8).get<std::string>();
    s.is_definition = ReadFlag(element.at(9));
    s.is_unscoped_enumerator = ReadFlag(element.at(10));
    s.signature = element.at(11).get<std::string>();
    s.min_args = element.at(12).get<int32_t>();
    s.max_args = element.at(13).get<int32_t>();
    s.macro_role = element.at(14).get<std::string>();
    if (s.kind < kTokenType || s.kind > kTokenTemplateParam || s.name.empty()) return nullptr;
    // A symbol covers at least one byte and ends within the file: with a size of 100, the range 90
    // to 100 passes and 100 to 101 does not. Code that uses these offsets on content of the
    // recorded size can rely on that.
    if (s.begin >= s.end || s.end > file->size) return nullptr;
    // Unlike the symbol's own range, a scope may be empty, with both ends equal.
    if (s.scope_begin > s.scope_end || s.scope_end > file->size) return nullptr;
    read.push_back(std::move(s));
  }
  file->symbols = std::move(read);
  return file;
}

namespace {

// What a record adds to the stored file's size, as the writer reckons it before writing.
uint64_t SizeEstimate(const std::string& key, const IndexFile& file) {
  // A key of 10 bytes and one symbol with 40 bytes of text give 10 + 256 + 40 + 128 = 434. This is
  // an estimate and not a bound, since includes and escapes are not counted, so both writers also
  // check the length of the real text.
  uint64_t estimate = key.size() + kRecordSurcharge;
  for (std::size_t i = 0; i < file.symbols.size(); ++i) {
    const SymbolView s = file.symbols.View(i);
    estimate += s.name.size() + s.container.size() + s.qualified_name.size() + s.type_text.size() +
                s.signature.size() + kSymbolSurcharge;
  }
  return estimate;
}

// The text of WriteIndexFile's value, written straight from the record: the same bytes as
// that value's compact dump, without a JSON value per symbol on the way.
void AppendIndexFile(std::string& out, const std::string& key, const IndexFile& file) {
  const auto flag = [&](bool value) { out += value ? "true" : "false"; };
  // What std::to_string writes, without a string per number.
  const auto number = [&](auto value) {
    // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion cannot
    // run out of room.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
  };
  // Members go out in alphabetical order, as a JSON object would dump them. The strings must have
  // passed IsWritable beforehand, since nothing is validated here.
  out += "{\"hash\":";
  AppendJsonString(out, file.hash);
  out += ",\"includes\":[";
  for (std::size_t i = 0; i < file.includes.size(); ++i) {
    if (i) out.push_back(',');
    AppendJsonString(out, file.includes[i]);
  }
  out += "],\"limited\":";
  flag(file.limited);
  out += ",\"mtime\":";
  number(file.mtime);
  out += ",\"namespace_context\":";
  AppendJsonString(out, file.namespace_context);
  out += ",\"path\":";
  // The map key is written, not file.path; the reader uses this text for both.
  AppendJsonString(out, key);
  out += ",\"size\":";
  number(file.size);
  out += ",\"symbols\":[";
  for (std::size_t i = 0; i < file.symbols.size(); ++i) {
    const SymbolView s = file.symbols.View(i);
    // One array per symbol, without names, in the positions ReadIndexFile takes them from.
    out += i ? ",[" : "[";
    AppendJsonString(out, s.name);
    out.push_back(',');
    number(s.kind);
    out.push_back(',');
    number(s.begin);
    out.push_back(',');
    number(s.end);
    out.push_back(',');
    number(s.scope_begin);
    out.push_back(',');
    number(s.scope_end);
    out.push_back(',');
    AppendJsonString(out, s.container);
    out.push_back(',');
    AppendJsonString(out, s.qualified_name);
    out.push_back(',');
    AppendJsonString(out, s.type_text);
    out.push_back(',');
    flag(s.is_definition);
    out.push_back(',');
    flag(s.is_unscoped_enumerator);
    out.push_back(',');
    AppendJsonString(out, s.signature);
    out.push_back(',');
    number(s.min_args);
    out.push_back(',');
    number(s.max_args);
    out.push_back(',');
    AppendJsonString(out, s.macro_role);
    out.push_back(']');
  }
  out += "]}";
}

// The unit of work a thread takes at a time, and the step by which InParts and its callers turn a
// part number into a range of records. They must all use the same value.
constexpr std::size_t kRecordsPerPart = 64;

// Runs `work(part)` for each part of `count` records on a few threads when there are many
// parts; false once a part returned false (the parts not yet begun are then left).
template <typename Work>
bool InParts(std::size_t count, const Work& work) {
  // Rounds up, so the last part may be short: 130 records make 3 parts of 64, 64 and 2. No records
  // make no parts, and the result is true.
  const std::size_t parts = (count + kRecordsPerPart - 1) / kRecordsPerPart;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto run = [&] {
    // fetch_add hands each part to exactly one thread. `work` runs on several threads at once, so
    // it may write only what belongs to its part, and a cancel predicate it calls is called
    // concurrently as well.
    for (std::size_t part = next.fetch_add(1); part < parts && !failed; part = next.fetch_add(1)) {
      if (!work(part)) failed = true;
    }
  };
  // Up to 4 parts, that is 256 records, stay on the calling thread. RunOnThreads joins its threads
  // before returning, so the local counters outlive their use and the results can be read straight
  // afterwards.
  RunOnThreads(parts > 4 ? std::min<unsigned>(DefaultParseWorkers(), static_cast<unsigned>(parts)) : 1, run);
  return !failed;
}

// The records' texts, comma separated, in parts made on several threads: in order, the same
// bytes as one record after the other. False when cancelled or when a part alone passes the
// size a stored file may have; the caller checks the whole.
bool IndexFileParts(std::vector<std::string>& texts, const std::vector<const IndexFileMap::value_type*>& records,
                    std::size_t first, std::size_t count, const CancelPredicate& cancel) {
  // Sized before the threads start: each then fills its own string, and the vector itself no
  // longer changes.
  texts.assign((count + kRecordsPerPart - 1) / kRecordsPerPart, std::string());
  return InParts(count, [&](std::size_t part) {
    std::string& text = texts[part];
    // With `first` 256, `count` 130 and part 2, the end is 256 + min(130, 192) = 386 and the start
    // 256 + 128 = 384, which leaves the last two records.
    const std::size_t end = first + std::min(count, (part + 1) * kRecordsPerPart);
    for (std::size_t i = first + part * kRecordsPerPart; i < end; ++i) {
      if ((cancel && cancel()) || text.size() > kIndexFileLimit) return false;
      // `i` counts through the whole list, not the part or the batch, so just the very first
      // record goes without a comma and the texts can be joined as they are.
      if (i != 0) text.push_back(',');
      AppendIndexFile(text, records[i]->first, *records[i]->second);
    }
    return true;
  });
}

}  // namespace

// The namespace context comes from the parameter and not from the record. `sizeEstimate` is added
// to, not set, so a caller can sum it over several records.
json WriteIndexFile(const std::string& key, const IndexFile& file, const std::string& namespaceContext,
                    uint64_t& sizeEstimate) {
  sizeEstimate += SizeEstimate(key, file);
  json symbols = json::array();
  for (std::size_t i = 0; i < file.symbols.size(); ++i) {
    const Symbol s = file.symbols.View(i).ToSymbol();
    symbols.push_back(json::array({s.name, s.kind, s.begin, s.end, s.scope_begin, s.scope_end, s.container,
                                   s.qualified_name, s.type_text, s.is_definition, s.is_unscoped_enumerator,
                                   s.signature, s.min_args, s.max_args, s.macro_role}));
  }
  json record = json::object();
  record["hash"] = file.hash;
  record["includes"] = file.includes;
  record["limited"] = file.limited;
  record["mtime"] = file.mtime;
  record["namespace_context"] = namespaceContext;
  record["path"] = key;
  record["size"] = file.size;
  record["symbols"] = std::move(symbols);
  return record;
}

// Never returns null: a missing, outdated or faulty store gives an empty snapshot with revision 0,
// while one that was read has revision 1.
std::shared_ptr<IndexSnapshot> ReadSnapshot(const std::filesystem::path& root, const std::string& fingerprint) {
  try {
    if (!EnsureIndexDirectory(root, false)) return std::make_shared<IndexSnapshot>();
    const std::filesystem::path file = root / ".drelk" / "index" / "snapshot.json";
    struct stat st{};
    // lstat looks at the name itself, so a symbolic link in place of the snapshot is not followed
    // and counts as no snapshot.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::make_shared<IndexSnapshot>();
    auto snapshot = std::make_shared<IndexSnapshot>();
    const std::string generic = root.string();
    if (!ReadRecords(file, fingerprint, &generic, snapshot->files, snapshot->symbols)) {
      // A fresh snapshot, because the one passed to ReadRecords may be partly filled.
      return std::make_shared<IndexSnapshot>();
    }
    snapshot->root = generic;
    snapshot->revision = 1;
    return snapshot;
  } catch (...) {
    return std::make_shared<IndexSnapshot>();
  }
}

ExternalIndex ReadExternalIndex(const std::string& directory, const std::string& fingerprint) {
  if (directory.empty()) return {};
  try {
    const std::filesystem::path file = std::filesystem::path(directory) / "external.json";
    struct stat st{};
    // stat follows links here, unlike in ReadSnapshot, so external.json may be a link to a file.
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    ExternalIndex records;
    uint64_t symbols = 0;
    // A null root selects the rules for absolute keys and skips the root comparison. The symbol
    // count serves only the limit within the document.
    if (!ReadRecords(file, fingerprint, nullptr, records, symbols)) return {};
    return records;
  } catch (...) {
    return {};
  }
}

// True means that the stored file matches the snapshot's storable records, whether it was replaced
// or already equal. False covers cancellation, a size over the limit and failed writes, and each
// of these leaves before Commit.
bool WriteSnapshot(const IndexSnapshot& snapshot, const std::string& fingerprint, const CancelPredicate& cancel) {
  const std::filesystem::path root(snapshot.root);
  if (!EnsureIndexDirectory(root, true)) return false;
  // The size is reckoned first, so that a snapshot too large to store is never turned into
  // JSON on the way to finding out.
  std::vector<const IndexFileMap::value_type*> entries;
  // Pointers to the map's entries give the parts access by index without copying records. They
  // stay valid because the snapshot is not changed during the write.
  entries.reserve(snapshot.files.size());
  for (const auto& entry : snapshot.files) entries.push_back(&entry);
  // Whether each record can be stored, worked out in parts: every string of it is checked.
  std::vector<char> storable(entries.size(), 0);
  const bool checked = InParts(entries.size(), [&](std::size_t part) {
    const std::size_t end = std::min(entries.size(), (part + 1) * kRecordsPerPart);
    for (std::size_t i = part * kRecordsPerPart; i < end; ++i) {
      if (cancel && cancel()) return false;
      const auto& [key, file] = *entries[i];
      // Files outside the root have absolute keys and drop out here; WriteExternalIndex takes care
      // of those.
      storable[i] = IsWritable(key, *file) && IsSafeRelativePath(key);
    }
    return true;
  });
  if (!checked) return false;
  std::vector<const IndexFileMap::value_type*> writable;
  uint64_t estimate = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!storable[i]) continue;
    const auto& entry = *entries[i];
    estimate += SizeEstimate(entry.first, *entry.second);
    if (estimate > kIndexFileLimit) return false;
    writable.push_back(&entry);
  }
  // The document's members in the order a JSON object keeps them: by name.
  if (!platform::IsValidUtf8(snapshot.root) || !platform::IsValidUtf8(fingerprint)) return false;
  const std::filesystem::path target = root / ".drelk" / "index" / "snapshot.json";
  // The records' texts are made a few parts at a time on the threads and written as they
  // come, so that the whole text is never held: it is as large as the records themselves.
  // A pass that only learnt its include configuration (the first after a start) stores the
  // same records: the stored file, read along, is then left as it is rather than replaced by
  // an equal copy.
  FileComparison stored(target, kIndexFileLimit);
  AtomicFileWriter out(target);
  uint64_t total = 0;
  auto write = [&](std::string_view piece) {
    // Counted before the piece goes out, so the file under construction does not grow past the
    // limit that ReadRecords applies. The comparison has to receive the same pieces in the same
    // order as the writer, or Same would judge a different text.
    total += piece.size();
    if (total > kIndexFileLimit) return false;
    stored.Next(piece);
    return out.Append(piece);
  };
  if (!write("{\"files\":[")) return false;
  // A multiple of kRecordsPerPart, so that only the last batch can end in a short part. With 8
  // workers a batch is 512 records in 8 parts.
  const std::size_t batch = kRecordsPerPart * std::max<std::size_t>(4, DefaultParseWorkers());
  std::vector<std::string> parts;
  for (std::size_t first = 0; first < writable.size(); first += batch) {
    if (!IndexFileParts(parts, writable, first, std::min(batch, writable.size() - first), cancel)) return false;
    for (std::string& part : parts) {
      if (!write(part)) return false;
      // Swapping with an empty string releases the memory at once; clear() would keep the capacity
      // of parts already written.
      std::string().swap(part);
    }
  }
  // The remaining members follow "files" alphabetically, which keeps the order of a JSON dump.
  std::string tail = "],\"language\":";
  AppendJsonString(tail, fingerprint);
  tail += ",\"root\":";
  AppendJsonString(tail, snapshot.root);
  tail += ",\"version\":" + std::to_string(kIndexFormatVersion) + "}";
  if (!write(tail)) return false;
  if (cancel && cancel()) return false;
  // Must come after the tail, since an equal list of records under another fingerprint is a
  // different file.
  if (stored.Same()) return true;
  return out.Commit();
}

// Updates `external` in memory first and then stores it. A cancelled or oversized write therefore
// still leaves the merged records in the map for the caller.
void WriteExternalIndex(const std::string& directory, const std::string& fingerprint, const IndexSnapshot& snapshot,
                        ExternalIndex& external, const CancelPredicate& cancel) {
  if (directory.empty() || snapshot.files.empty()) return;
  bool changed = false;
  for (const auto& [key, record] : snapshot.files) {
    // Workspace files belong to the snapshot's own store; absolute keys go on.
    if (platform::IsValidUtf8(key) && IsSafeRelativePath(key)) continue;
    // A "used:" context without a value after its second colon is not shared, and any record
    // `external` already has for that key stays.
    if (record->namespace_context.starts_with("used:") && UsedContextValue(record->namespace_context).empty()) {
      continue;
    }
    auto found = external.find(key);
    if (found != external.end()) {
      const IndexFile& old = *found->second;
      // Time, size, hash and context decide whether a record is the same; symbols and includes are
      // not compared. If nothing differs for any key, the file is not rewritten.
      if (old.mtime == record->mtime && old.size == record->size && old.hash == record->hash &&
          old.namespace_context == record->namespace_context) {
        continue;
      }
      found->second = record;
    } else {
      external.emplace(key, record);
    }
    changed = true;
  }
  if (!changed || (cancel && cancel())) return;

  std::vector<const ExternalIndex::value_type*> order;
  // The records of this pass come first and those known only from elsewhere follow, so when a
  // limit ends the list below, it is the latter that are cut first. The reader puts them into a
  // sorted map, so their order in the file does not matter to it.
  order.reserve(external.size());
  for (const auto& entry : snapshot.files) {
    auto found = external.find(entry.first);
    if (found != external.end()) order.push_back(&*found);
  }
  for (const auto& entry : external) {
    if (!snapshot.files.contains(entry.first)) order.push_back(&entry);
  }
  if (!platform::IsValidUtf8(fingerprint)) return;
  std::string text = "{\"files\":[";
  std::size_t files = 0;
  uint64_t estimate = 0;
  uint64_t symbols = 0;
  for (const auto* entry : order) {
    const IndexFile& record = *entry->second;
    // A limit ends the list and what fits is still stored, unlike in WriteSnapshot, which stores
    // nothing when the snapshot is too large.
    if (files >= kIndexMaxRecords || symbols + record.symbols.size() > kIndexMaxSymbols) break;
    if (!IsWritable(entry->first, record)) continue;
    estimate += SizeEstimate(entry->first, record);
    if (estimate > kIndexFileLimit) break;
    // Counts written records only, so one skipped by IsWritable leaves no stray comma.
    if (files++) text.push_back(',');
    AppendIndexFile(text, entry->first, record);
    symbols += record.symbols.size();
    // The real text can outgrow the estimate; nothing is written then, since a file over this
    // limit would not be read back.
    if (text.size() > kIndexFileLimit) return;
  }
  // No root member, because the records belong to no single workspace; ReadRecords does not ask
  // for one here.
  text += "],\"language\":";
  AppendJsonString(text, fingerprint);
  text += ",\"version\":" + std::to_string(kIndexFormatVersion) + "}";
  if (text.size() > kIndexFileLimit || (cancel && cancel())) return;
  // Mode 0700 gives access to the owning user alone.
  if (!platform::CreateFolders(directory, 0700)) return;
  WriteFileAtomically(std::filesystem::path(directory) / "external.json", text);
}

// Returns what follows the second colon: "used:3:app::ui" gives "app::ui", as later colons belong
// to the value. Any other form, such as "used:3", gives an empty string, the same as an empty
// value.
std::string UsedContextValue(const std::string& text) {
  if (text.size() <= 4 || !text.starts_with("used:")) return {};
  const size_t colon = text.find(':', 5);
  if (colon == std::string::npos) return {};
  return text.substr(colon + 1);
}

// Escapes as the JSON library's default dump does, so hand-written text and dumped values match
// byte for byte. The input must be valid UTF-8 already.
void AppendJsonString(std::string& out, std::string_view text) {
  static const char* kHex = "0123456789abcdef";
  out.push_back('"');
  // Runs that need no escape go out whole.
  std::size_t plain = 0;
  while (plain < text.size()) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative and pass for
    // control characters.
    const auto byte = static_cast<unsigned char>(text[plain]);
    if (byte < 0x20 || byte == '"' || byte == '\\') break;
    ++plain;
  }
  // For ab"c the run is 2 bytes long: ab is appended in one go, and the loop below handles the
  // quote and the c one at a time.
  out.append(text.data(), plain);
  text.remove_prefix(plain);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace drelk
