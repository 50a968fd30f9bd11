/*
 * Tests how a FileHandlerRegistry accepts handlers, ranks them for a path and offers a file to
 * them. Register either stores a normalised handler or sets an error text and stores nothing. Open
 * takes the handlers whose extension ends the file name and offers the file in rank order: a
 * refusal moves on to the next one, while an acceptance or an error ends the search. Callbacks run
 * inside Open and may call the registry again, so the later tests remove, register and open from
 * within a callback. Those callbacks capture the test's locals by reference, which works because
 * the locals live as long as the calls.
 */
#include "services/FileHandlerRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace drelk {
namespace {

using Result = FileHandlerRegistry::Result;

Result Handled(bool pending = false) {
  Result r;
  r.handled = true;
  r.pending = pending;
  return r;
}
// Neither handled nor an error. The registry reads this combination as a refusal and goes on to
// the next handler.
Result Refused() { return {}; }
// Leaves handled false as well, so the error text is all that tells a failure from a refusal.
Result Failed(std::string error) {
  Result r;
  r.error = std::move(error);
  return r;
}

// Builds a handler that passes every registration check when given valid extensions and a priority
// in range, so a test spells out only what it is about. The default callback accepts any file.
FileHandler Make(std::string id, std::vector<std::string> extensions, int32_t priority = 0,
                 FileHandlerRegistry::Callback callback = [](const std::string&, bool) { return Handled(); }) {
  FileHandler h;
  h.id = std::move(id);
  h.owner = "plugin.test";
  h.label = "Test";
  h.extensions = std::move(extensions);
  h.priority = priority;
  h.callback = std::move(callback);
  return h;
}

// Keeps the order of the handlers, so comparing the result checks the ranking as well as the
// selection.
std::vector<std::string> Ids(const std::vector<FileHandler>& handlers) {
  std::vector<std::string> ids;
  for (const auto& h : handlers) ids.push_back(h.id);
  return ids;
}

constexpr const char* kRequires = "File handler requires an ID, owner, callback and extensions.";
constexpr const char* kLiteral = "File extensions must be literal suffixes such as .png or .tar.gz.";
constexpr const char* kInvalid = "Invalid file extension.";
constexpr const char* kPriority = "File handler priority must be between -1000 and 1000.";

// One row: a change that is applied to a valid handler, and the error that this change alone
// should cause.
struct RegisterCase {
  std::string name;
  std::function<void(FileHandler&)> change;
  std::string error;  // empty: accepted
};

TEST(FileHandlerRegistryTest, RegistrationChecksTable) {
  // Limits are tested in pairs, the last accepted value and the first refused one, such as 256 and
  // 257 bytes. The 129 equal extensions are refused although they would merge into one, so the
  // count is checked before duplicates are dropped. The row with the NUL passes a length of 4,
  // because the string would otherwise end at that byte.
  const std::vector<RegisterCase> cases = {
      {"plain", [](FileHandler&) {}, ""},
      {"id of 256 bytes", [](FileHandler& h) { h.id = std::string(256, 'i'); }, ""},
      {"id of 257 bytes", [](FileHandler& h) { h.id = std::string(257, 'i'); }, kRequires},
      {"empty id", [](FileHandler& h) { h.id.clear(); }, kRequires},
      {"no owner", [](FileHandler& h) { h.owner.clear(); }, kRequires},
      {"no callback", [](FileHandler& h) { h.callback = nullptr; }, kRequires},
      {"no extensions", [](FileHandler& h) { h.extensions.clear(); }, kRequires},
      {"128 extensions", [](FileHandler& h) { h.extensions.assign(128, ".png"); }, ""},
      {"129 extensions", [](FileHandler& h) { h.extensions.assign(129, ".png"); }, kRequires},
      {"priority -1000", [](FileHandler& h) { h.priority = -1000; }, ""},
      {"priority 1000", [](FileHandler& h) { h.priority = 1000; }, ""},
      {"priority -1001", [](FileHandler& h) { h.priority = -1001; }, kPriority},
      {"priority 1001", [](FileHandler& h) { h.priority = 1001; }, kPriority},
      {"dot alone", [](FileHandler& h) { h.extensions = {"."}; }, kInvalid},
      {"trailing dot", [](FileHandler& h) { h.extensions = {"png."}; }, kInvalid},
      {"wildcard", [](FileHandler& h) { h.extensions = {"*.png"}; }, kLiteral},
      {"space", [](FileHandler& h) { h.extensions = {"a b"}; }, kLiteral},
      {"129 bytes", [](FileHandler& h) { h.extensions = {std::string(129, 'x')}; }, kLiteral},
      {"empty text", [](FileHandler& h) { h.extensions = {""}; }, kLiteral},
      {"nul byte", [](FileHandler& h) { h.extensions = {std::string(".p\0g", 4)}; }, kLiteral},
      {"slash", [](FileHandler& h) { h.extensions = {"a/b"}; }, kLiteral},
      {"backslash", [](FileHandler& h) { h.extensions = {"a\\b"}; }, kLiteral},
      {"question mark", [](FileHandler& h) { h.extensions = {".p?g"}; }, kLiteral},
      {"colon", [](FileHandler& h) { h.extensions = {".a:b"}; }, kLiteral},
      {"brackets", [](FileHandler& h) { h.extensions = {".[ab]"}; }, kLiteral},
      {"closing bracket", [](FileHandler& h) { h.extensions = {".ab]"}; }, kLiteral},
      {"tab", [](FileHandler& h) { h.extensions = {".a\tb"}; }, kLiteral},
      {"carriage return", [](FileHandler& h) { h.extensions = {".a\rb"}; }, kLiteral},
      {"line feed", [](FileHandler& h) { h.extensions = {".a\nb"}; }, kLiteral},
      // The first failing extension decides, in list order.
      {"bad after good", [](FileHandler& h) { h.extensions = {".ok", "png.", "*"}; }, kInvalid},
      // Checks run in order: the missing owner is reported before the priority.
      {"order of checks", [](FileHandler& h) { h.owner.clear(); h.priority = 5000; }, kRequires},
  };
  for (const auto& c : cases) {
    // A new registry for each row, since all but a few rows use the same ID and would otherwise
    // clash.
    FileHandlerRegistry registry;
    FileHandler h = Make("viewer", {".png"});
    c.change(h);
    // A marker value: success must leave the caller's text alone, so the error is meaningful only
    // when Register returns false.
    std::string error = "untouched";
    bool ok = registry.Register(std::move(h), error);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << c.name << ": " << error;
      EXPECT_EQ(error, "untouched") << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
      // A refused handler must not be stored, not even partly.
      EXPECT_TRUE(registry.HandlersFor("a.png").empty()) << c.name;
    }
  }
}

TEST(FileHandlerRegistryTest, DuplicateIdsAreRefusedByteExact) {
  FileHandlerRegistry registry;
  std::string error;
  ASSERT_TRUE(registry.Register(Make("viewer", {".png"}), error));
  // The extensions differ from those of the first handler, so the ID alone causes the refusal.
  EXPECT_FALSE(registry.Register(Make("viewer", {".jpg"}), error));
  EXPECT_EQ(error, "File handler ID is already registered.");
  EXPECT_TRUE(registry.Register(Make("Viewer", {".jpg"}), error));
  // The first handler is still in place after the refused attempt. The one with the capital letter
  // serves another extension and does not show up here.
  EXPECT_EQ(Ids(registry.HandlersFor("x.png")), std::vector<std::string>{"viewer"});
}

TEST(FileHandlerRegistryTest, ExtensionsAreNormalisedSortedAndUnique) {
  FileHandlerRegistry registry;
  std::string error;
  // Five entries become three: the first three all turn into ".png" once the dot is added and
  // ASCII letters are lowered. In the last entry only the X changes.
  ASSERT_TRUE(registry.Register(Make("viewer", {"PNG", ".png", "png", ".TAR.GZ", "\xC3\x89X"}), error));
  // The file name is lowered for the comparison too, but the stored extensions are what the
  // handler returns.
  auto found = registry.HandlersFor("Photo.PNG");
  ASSERT_EQ(found.size(), 1u);
  // Bytes of multi-byte characters are not lowered, and sort as unsigned bytes.
  EXPECT_EQ(found[0].extensions, (std::vector<std::string>{".png", ".tar.gz", ".\xC3\x89x"}));
  EXPECT_EQ(registry.HandlersFor("photo.png").size(), 1u);
  EXPECT_EQ(registry.HandlersFor("a.tar.gz").size(), 1u);
  EXPECT_EQ(registry.HandlersFor("a.\xC3\x89X").size(), 1u);
  // This is the small form of the same accented letter. Its bytes differ from the stored ones, and
  // no case folding beyond ASCII joins the two.
  EXPECT_TRUE(registry.HandlersFor("a.\xC3\xA9x").empty());

  // A 128-byte extension without its dot is stored with 129.
  FileHandlerRegistry longer;
  // The length limit applies to the text as given, before the dot is added. That is why 128
  // letters pass here, while 129 are refused in the registration table.
  ASSERT_TRUE(longer.Register(Make("long", {std::string(128, 'q')}), error));
  auto stored = longer.HandlersFor("a." + std::string(128, 'q'));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].extensions[0].size(), 129u);
}

// One path, and whether the single ".md" handler should be found for it.
struct MatchCase {
  std::string path;
  bool matches;
};

TEST(FileHandlerRegistryTest, FileNameMatchingTable) {
  FileHandlerRegistry registry;
  std::string error;
  ASSERT_TRUE(registry.Register(Make("md", {".md"}), error));
  // The comparison is a plain suffix test on what follows the last slash, with ASCII case ignored.
  // "readme.mdx" fails because the suffix must reach the end of the name, and "md" fails because
  // the dot is part of the extension.
  const std::vector<MatchCase> cases = {
      {"readme.md", true},
      {"/work/docs/README.MD", true},
      {"C:readme.md", true},
      {".md", true},             // the whole name counts
      {"docs.md/", false},       // ends with a separator: no file name
      {"docs.md/readme", false}, // only the last component is looked at
      {"readme.mdx", false},
      {"md", false},
      {"dir\\notes.md", true},   // a backslash is part of the name here; the suffix still matches
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!registry.HandlersFor(c.path).empty(), c.matches) << c.path;
}

TEST(FileHandlerRegistryTest, RankingTable) {
  // The expected list is complete and in order, so a missing, extra or misplaced handler fails the
  // row.
  struct Case {
    std::string name;
    std::vector<FileHandler> handlers;
    std::string path;
    std::vector<std::string> expected;
  };
  // Three keys apply in turn: higher priority, then longer matching extension, then smaller ID.
  // With priorities 5 and 4 the short ".gz" wins although ".tar.gz" matches more. In the row with
  // two extensions on one handler, its longer one counts, so it ties with "tar" at seven
  // characters and the ID decides; "zz" with three characters comes last.
  const std::vector<Case> cases = {
      {"longer suffix first at equal priority",
       {Make("gz", {".gz"}), Make("targz", {".tar.gz"})},
       "a.tar.gz",
       {"targz", "gz"}},
      {"priority before match length",
       {Make("gz", {".gz"}, 5), Make("targz", {".tar.gz"}, 4)},
       "a.tar.gz",
       {"gz", "targz"}},
      {"id breaks ties",
       {Make("beta.view", {".png"}), Make("alpha.view", {".png"})},
       "x.png",
       {"alpha.view", "beta.view"}},
      {"shorter id first when a prefix",
       {Make("viewer.x", {".png"}), Make("viewer", {".png"})},
       "x.png",
       {"viewer", "viewer.x"}},
      {"longest of a handler's own extensions counts",
       {Make("both", {".gz", ".tar.gz"}), Make("tar", {".tar.gz"}), Make("zz", {".gz"})},
       "A.TAR.GZ",
       {"both", "tar", "zz"}},
      {"negative priorities rank last",
       {Make("low", {".txt"}, -1000), Make("mid", {".txt"}), Make("high", {".txt"}, 1000)},
       "n.txt",
       {"high", "mid", "low"}},
      {"non-matching handlers left out",
       {Make("png", {".png"}), Make("txt", {".txt"})},
       "n.txt",
       {"txt"}},
  };
  for (const auto& c : cases) {
    FileHandlerRegistry registry;
    std::string error;
    // Register gets a copy of each handler, so the rows of the table stay as they are.
    for (const auto& h : c.handlers) ASSERT_TRUE(registry.Register(h, error)) << c.name << ": " << error;
    EXPECT_EQ(Ids(registry.HandlersFor(c.path)), c.expected) << c.name;
  }
}

TEST(FileHandlerRegistryTest, OpenOffersInRankOrderUntilOneTakesIt) {
  FileHandlerRegistry registry;
  std::string error;
  std::vector<std::string> offered;
  // Makes a callback that logs each offer and then returns a fixed result. The ID and the result
  // are captured by value because they are parameters of this lambda and gone when the callback
  // runs; the log is shared by reference.
  auto record = [&](std::string id, Result r) {
    return [&offered, id, r](const std::string& path, bool preserve) {
      offered.push_back(id + ":" + path + (preserve ? ":keep" : ""));
      return r;
    };
  };
  // A refusal that also sets other fields. The registry must judge by the handled flag and the
  // error, and let none of the rest reach the caller.
  Result refusedButPending = Refused();
  refusedButPending.pending = true;
  refusedButPending.handler = "ignored";
  ASSERT_TRUE(registry.Register(Make("a", {".png"}, 3, record("a", refusedButPending)), error));
  ASSERT_TRUE(registry.Register(Make("b", {".png"}, 2, record("b", Handled(true))), error));
  // Would accept the file, but must never be asked, because the handler ranked above it takes it.
  ASSERT_TRUE(registry.Register(Make("c", {".png"}, 1, record("c", Handled())), error));

  Result r = registry.Open("x.png", true, "");
  EXPECT_TRUE(r.handled);
  EXPECT_TRUE(r.pending);
  // The callback did not fill in this name; the registry adds the ID of the handler that took the
  // file.
  EXPECT_EQ(r.handler, "b");
  EXPECT_EQ(r.error, "");
  // The suffix in each entry shows that the second argument of Open reaches every callback that is
  // asked.
  EXPECT_EQ(offered, (std::vector<std::string>{"a:x.png:keep", "b:x.png:keep"}));

  // Nobody claims it: the empty result, whatever a refusing callback set.
  Result none = registry.Open("x.txt", false, "");
  EXPECT_FALSE(none.handled);
  EXPECT_FALSE(none.pending);
  EXPECT_EQ(none.handler, "");
  EXPECT_EQ(none.error, "");
}

TEST(FileHandlerRegistryTest, EveryRefusalGivesTheEmptyResult) {
  FileHandlerRegistry registry;
  std::string error;
  // Unlike in the test before, this handler matches the file and nobody accepts afterwards, so its
  // stray fields would show if Open returned the result of a refusing callback.
  Result sneaky = Refused();
  sneaky.pending = true;
  sneaky.handler = "sneaky";
  ASSERT_TRUE(registry.Register(Make("a", {".png"}, 0, [&](const std::string&, bool) { return sneaky; }), error));
  ASSERT_TRUE(registry.Register(Make("b", {".png"}, 0, [](const std::string&, bool) { return Refused(); }), error));
  Result r = registry.Open("x.png", false, "");
  EXPECT_FALSE(r.handled);
  EXPECT_FALSE(r.pending);
  EXPECT_EQ(r.handler, "");
  EXPECT_EQ(r.error, "");
}

TEST(FileHandlerRegistryTest, AnErrorStopsTheSearch) {
  FileHandlerRegistry registry;
  std::string error;
  bool laterOffered = false;
  ASSERT_TRUE(registry.Register(Make("first", {".pdf"}, 1, [](const std::string&, bool) { return Failed("Cannot read the PDF."); }), error));
  // Ranked second and willing to accept, so it would hide the failure if the search went on after
  // the error.
  ASSERT_TRUE(registry.Register(Make("second", {".pdf"}, 0, [&](const std::string&, bool) {
                                  laterOffered = true;
                                  return Handled();
                                }),
                                error));
  Result r = registry.Open("doc.pdf", false, "");
  EXPECT_FALSE(r.handled);
  // An error also carries the ID of the handler that reported it, although the file was not
  // handled.
  EXPECT_EQ(r.handler, "first");
  EXPECT_EQ(r.error, "Cannot read the PDF.");
  EXPECT_FALSE(laterOffered);
}

TEST(FileHandlerRegistryTest, PreferredIdRestrictsTheOffer) {
  FileHandlerRegistry registry;
  std::string error;
  ASSERT_TRUE(registry.Register(Make("best", {".png"}, 10), error));
  ASSERT_TRUE(registry.Register(Make("chosen", {".png"}, 0), error));
  ASSERT_TRUE(registry.Register(Make("text", {".txt"}, 0), error));

  // The other matching handler has priority 10 against 0 and would win an open offer. Naming an ID
  // leaves it out altogether.
  Result r = registry.Open("x.png", false, "chosen");
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.handler, "chosen");

  // The first name is registered but does not match the extension, the second is not registered at
  // all. Both give the same error, and Open does not fall back to the handlers that would accept
  // the file.
  for (const std::string preferred : {"text", "missing"}) {
    Result refused = registry.Open("x.png", false, preferred);
    EXPECT_FALSE(refused.handled) << preferred;
    EXPECT_FALSE(refused.pending) << preferred;
    // The result repeats the requested ID even though no such handler was called.
    EXPECT_EQ(refused.handler, preferred);
    EXPECT_EQ(refused.error, "Selected file handler is unavailable or declined this file.");
  }
}

TEST(FileHandlerRegistryTest, ACallbackThatRemovesALaterCandidateSkipsIt) {
  FileHandlerRegistry registry;
  std::string error;
  std::vector<std::string> offered;
  // The candidates are settled before the first callback runs, so the removed handler is still
  // among them. Open therefore has to check that a candidate is still registered before offering
  // the file to it.
  ASSERT_TRUE(registry.Register(Make("first", {".png"}, 2, [&](const std::string&, bool) {
                                  offered.push_back("first");
                                  registry.Remove("second");
                                  return Refused();
                                }),
                                error));
  ASSERT_TRUE(registry.Register(Make("second", {".png"}, 1, [&](const std::string&, bool) {
                                  offered.push_back("second");
                                  return Handled();
                                }),
                                error));
  ASSERT_TRUE(registry.Register(Make("third", {".png"}, 0, [&](const std::string&, bool) {
                                  offered.push_back("third");
                                  return Handled();
                                }),
                                error));
  Result r = registry.Open("x.png", false, "");
  EXPECT_EQ(r.handler, "third");
  // The removed handler would have accepted the file, so offering it anyway would have ended the
  // search there and changed both results.
  EXPECT_EQ(offered, (std::vector<std::string>{"first", "third"}));
  EXPECT_EQ(Ids(registry.HandlersFor("x.png")), (std::vector<std::string>{"first", "third"}));
}

TEST(FileHandlerRegistryTest, RemoveTakesEveryHandlerWithTheIdAndIgnoresUnknownIds) {
  FileHandlerRegistry registry;
  std::string error;
  ASSERT_TRUE(registry.Register(Make("a", {".png"}), error));
  ASSERT_TRUE(registry.Register(Make("b", {".png"}), error));
  // Removing an ID that does not exist changes nothing and reports nothing.
  registry.Remove("missing");
  registry.Remove("a");
  EXPECT_EQ(Ids(registry.HandlersFor("x.png")), std::vector<std::string>{"b"});
  // The id is free again.
  EXPECT_TRUE(registry.Register(Make("a", {".jpg"}), error));
}

TEST(FileHandlerRegistryTest, NestedOpenOfTheSamePathIsRecursive) {
  FileHandlerRegistry registry;
  std::string error;
  Result inner;
  ASSERT_TRUE(registry.Register(Make("loop", {".md"}, 0, [&](const std::string& path, bool) {
                                  // The outer Open of this path is still running here. The
                                  // registry remembers paths in progress, and without that check
                                  // the callback would call itself without end.
                                  inner = registry.Open(path, false, "");
                                  return Handled();
                                }),
                                error));
  Result outer = registry.Open("notes.md", false, "");
  EXPECT_FALSE(inner.handled);
  // The request is refused before any handler is chosen, so no ID is given. The outer call is not
  // affected, because the callback accepts the file whatever the inner result was.
  EXPECT_EQ(inner.handler, "");
  EXPECT_EQ(inner.error, "Recursive file handler request.");
  EXPECT_TRUE(outer.handled);
  EXPECT_EQ(outer.handler, "loop");
  // Once finished the path is free again.
  EXPECT_TRUE(registry.Open("notes.md", false, "").handled);
}

// Each level opens a file name of its own, so the check for a repeated path does not apply and
// only the nesting limit can stop the chain.
TEST(FileHandlerRegistryTest, ANinthNestedOpenIsRefused) {
  FileHandlerRegistry registry;
  std::string error;
  std::vector<Result> results;
  int depth = 0;
  ASSERT_TRUE(registry.Register(Make("chain", {".txt"}, 0, [&](const std::string&, bool) {
                                  ++depth;
                                  // The outer call opens f0. The first callback then opens f1, and
                                  // so on, until the eighth callback asks for f8 while f0 to f7
                                  // are all still open, and that request is refused.
                                  Result r = registry.Open("f" + std::to_string(depth) + ".txt", false, "");
                                  // Results are stored while the calls return, so the innermost
                                  // one comes first in the list. That is why the refusal is looked
                                  // for at the front.
                                  results.push_back(r);
                                  // Passes a nested error on as its own, which carries the refusal
                                  // through all eight levels to the outer call.
                                  return r.error.empty() ? Handled() : r;
                                }),
                                error));
  Result outer = registry.Open("f0.txt", false, "");
  // Eight paths run at once; the ninth nested request is refused.
  EXPECT_EQ(depth, 8);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front().error, "Recursive file handler request.");
  EXPECT_EQ(outer.error, "Recursive file handler request.");
  EXPECT_EQ(outer.handler, "chain");
}

TEST(FileHandlerRegistryTest, AThrowingCallbackFreesThePath) {
  FileHandlerRegistry registry;
  std::string error;
  bool fail = true;
  ASSERT_TRUE(registry.Register(Make("thrower", {".bin"}, 0, [&](const std::string&, bool) {
                                  if (fail) throw std::runtime_error("boom");
                                  return Handled();
                                }),
                                error));
  // The exception passes through Open to the caller. The path must be released on the way out, or
  // the second Open below would be refused as recursive.
  EXPECT_THROW(registry.Open("x.bin", false, ""), std::runtime_error);
  fail = false;
  EXPECT_TRUE(registry.Open("x.bin", false, "").handled);
}

// Register is called while Open is still working through its candidates, so a change to the set of
// handlers must not disturb the offer in progress.
TEST(FileHandlerRegistryTest, CallbacksMayRegisterDuringOpen) {
  FileHandlerRegistry registry;
  std::string error;
  bool lateOffered = false;
  ASSERT_TRUE(registry.Register(Make("first", {".png"}, 0, [&](const std::string&, bool) {
                                  std::string e;
                                  // The inner callback stays in the registry after the outer one
                                  // has returned. It may therefore use only variables of the test
                                  // body, such as the flag, and not locals of the outer callback
                                  // such as its error text.
                                  registry.Register(Make("late", {".png"}, 100, [&](const std::string&, bool) {
                                                      lateOffered = true;
                                                      return Handled();
                                                    }),
                                                    e);
                                  return Refused();
                                }),
                                error));
  // The candidates were chosen before the call: the new handler waits for the next Open.
  EXPECT_FALSE(registry.Open("x.png", false, "").handled);
  EXPECT_FALSE(lateOffered);
  // Now the new handler is a candidate and its priority of 100 puts it first. It accepts the file,
  // so the first handler is not asked and does not try to register it again.
  EXPECT_EQ(registry.Open("x.png", false, "").handler, "late");
}

}  // namespace
}  // namespace drelk
