// Semantic tokens, symbol answers and rename edits of the clangd client: the decoders and
// parsers on their own, then requests through a session with the stand-in server and with
// the real clangd, up to a rename written to disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <random>
#include <thread>

#include "code/clangd/ClangdSession.h"
#include "code/clangd/SemanticTokens.h"
#include "code/clangd/SymbolResponse.h"
#include "code/rename/RenameTransaction.h"
#include "support/GitFixture.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using test::ErrorOf;
using test::WaitFor;

namespace stdfs = std::filesystem;
using nlohmann::json;

// Semantic tokens arrive as groups of five numbers: line delta, start delta, length, index into
// the legend, modifier bits. Each row spells the decoded spans as "begin-end:kind", in bytes of
// the text, or gives the error that refused the whole array.
TEST(SemanticTokens, EdgeTable) {
  const std::vector<std::string> legend = {"variable", "function", "comment"};
  // Yields either the spans or the error text, never a mix: an exception from the decoder replaces
  // whatever was written to `out`.
  auto decode = [&](const std::string& text, const json& data) {
    std::string out;
    const std::string error = ErrorOf([&] {
      for (const TokenSpan& span : DecodeSemanticTokens(text, data, legend))
        out += std::to_string(span.begin) + "-" + std::to_string(span.end) + ":" + std::to_string(span.kind) + " ";
    });
    return error.empty() ? out : error;
  };
  EXPECT_EQ(decode("int x;", json::array()), "");
  // Seven numbers are not a multiple of five, so the array is refused before a token is read from
  // the incomplete group.
  EXPECT_EQ(decode("int x;", json::array({1, 2, 3, 4, 5, 6, 7})), "invalid semantic token array");
  EXPECT_EQ(decode("int x;", json::object()), "invalid semantic token array");
  // 1.0 equals an integer but is stored as a JSON floating-point number, and the decoder goes by
  // the stored type.
  EXPECT_EQ(decode("int x;", json::array({0, 4, 1.0, 0, 0})), "negative/noninteger semantic token");
  EXPECT_EQ(decode("int x;", json::array({0, 4, -1, 0, 0})), "negative/noninteger semantic token");
  // 4294967295 is the largest 32-bit unsigned value and still passes, here as modifier bits; one
  // more is reported as an overflow instead of being wrapped to 0.
  EXPECT_EQ(decode("int x;", json::array({0, 4, 1, 0, 4294967295ULL})), "4-5:9 ");
  EXPECT_EQ(decode("int x;", json::array({0, 4, 1, 0, 4294967296ULL})), "semantic token overflow");
  // On the same line the start is relative to the previous token's start, not its end: 0 + 4 gives
  // byte 4 for the second token.
  EXPECT_EQ(decode("abc def", json::array({0, 0, 3, 1, 0, 0, 4, 1, 0, 0})), "0-3:8 4-5:9 ");
  EXPECT_EQ(decode("abcde\nxyz", json::array({0, 4, 1, 0, 0, 1, 2, 1, 0, 0})), "4-5:9 8-9:9 ");
  // A token of length 0 gives no span but still moves the position on: 5 + 1 places the next token
  // at byte 6.
  EXPECT_EQ(decode("abcdefgh", json::array({0, 5, 0, 0, 0, 0, 1, 1, 0, 0})), "6-7:9 ");
  // Columns count UTF-16 units while spans count bytes. The accented letter is one unit but two
  // bytes, so column 1 is byte 2.
  EXPECT_EQ(decode("\xC3\xA9x", json::array({0, 1, 1, 0, 0})), "2-3:9 ");
  // The emoji takes two UTF-16 units and four bytes: column 2 is byte 4, and column 1 falls
  // between its surrogates, where no byte offset exists.
  EXPECT_EQ(decode("\xF0\x9F\x98\x80x", json::array({0, 2, 1, 0, 0})), "4-5:9 ");
  EXPECT_EQ(decode("\xF0\x9F\x98\x80x", json::array({0, 1, 1, 0, 0})), "semantic range splits surrogate pair");
  // The carriage return belongs to the line end. The first line is therefore two columns long, and
  // a token from column 1 may have length 1 but not 2.
  EXPECT_EQ(decode("ab\r\ncd", json::array({0, 1, 1, 0, 0})), "1-2:9 ");
  EXPECT_EQ(decode("ab\r\ncd", json::array({0, 1, 2, 0, 0})), "semantic range exceeds line");
  EXPECT_EQ(decode("ab", json::array({1, 0, 1, 0, 0})), "semantic token outside document/legend");
  EXPECT_EQ(decode("ab", json::array({0, 0, 1, 3, 0})), "semantic token outside document/legend");
  EXPECT_EQ(decode("ab\n", json::array({1, 0, 1, 0, 0})), "semantic range exceeds line");
  EXPECT_EQ(decode("ab", json::array({0, 0, 1, 2, 0})), "");  // "comment" is not coloured
  // The literal is split because a hex escape takes every hex digit that follows: written
  // together, the "b" would become part of the escape. The same holds for the rows below. 0x80 is
  // a continuation byte with no lead byte before it.
  EXPECT_EQ(decode("\x80" "b", json::array({0, 0, 1, 0, 0})), "invalid UTF-8 in semantic range");
  // 0xC3 announces a two-byte character, but "b" is no continuation byte.
  EXPECT_EQ(decode("\xC3" "b", json::array({0, 0, 1, 0, 0})), "invalid UTF-8 continuation");
  EXPECT_EQ(decode("a\xC3\nb", json::array({0, 1, 1, 0, 0})), "invalid UTF-8 in semantic range");  // past the line
  EXPECT_EQ(decode("\xF8" "b", json::array({0, 0, 1, 0, 0})), "invalid UTF-8 in semantic range");
}

// The generator has a fixed seed, so a failing round comes back on the next run. Each round
// decodes five tokens over thirty whole characters, which keeps the text valid UTF-8; only the
// token positions and types can be wrong.
TEST(SemanticTokens, RandomArraysNeverLeaveALine) {
  const std::vector<std::string> legend = {"variable", "function"};
  const std::vector<std::string> pieces = {"a", " ", "\n", "\r\n", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += pieces[random() % pieces.size()];
    json data = json::array();
    // Position 3 of each group is the legend index: it runs from 0 to 2 while the legend has two
    // names, so some tokens point outside it. The other values run from 0 to 3.
    for (int i = 0; i < 25; ++i) data.push_back(static_cast<int>(random() % (i % 5 == 3 ? 3 : 4)));
    // Refusing an array is a valid outcome, so runtime_error is swallowed. The JSON library's own
    // exceptions do not derive from runtime_error and would still fail the test.
    try {
      for (const TokenSpan& span : DecodeSemanticTokens(text, data, legend)) {
        ASSERT_LE(span.end, text.size());
        ASSERT_LT(span.begin, span.end);
        // In these texts a carriage return occurs only in front of a line feed, so either
        // character inside a span means that it ran into the line end.
        ASSERT_EQ(text.substr(span.begin, span.end - span.begin).find_first_of("\r\n"), std::string::npos);
      }
    } catch (const std::runtime_error&) {
    }
  }
}

// Files served from memory, as the session's reader would.
struct Files {
  std::map<std::string, std::string> texts;
  // A path that is not listed throws, so a parser that asks for an unexpected file shows up as
  // this message. The empty key and the zeros describe a file that is not an open document.
  ClangdFile operator()(const std::string& path) const {
    const auto found = texts.find(path);
    if (found == texts.end()) throw std::runtime_error("Symbol target is not a regular file");
    return {path, found->second, {}, 0, 0};
  }
};

// The method decides how the parser reads the result; the serial and the key are the same for
// every request made here.
ClangdRequest Request(const std::string& method) {
  ClangdRequest r;
  r.serial = 1, r.documentKey = "k", r.method = method;
  return r;
}

// Builds an LSP range: lines and characters count from 0, and the end lies just after the last
// character.
json Range(int l1, int c1, int l2, int c2) {
  return {{"start", {{"line", l1}, {"character", c1}}}, {"end", {{"line", l2}, {"character", c2}}}};
}

TEST(SymbolResponses, LocationsAndHover) {
  Files files{{{"/w/a.cpp", "int a;\nint b = a;\n"}, {"/w/h.h", "extern int a;\n"}}};
  // A single location object is accepted as well as an array. "extern int " is 11 bytes long,
  // hence start 11 for the name.
  ClangdReply one = ParseSymbolResponse(Request("definition"), {{"uri", "file:///w/h.h"}, {"range", Range(0, 11, 0, 12)}},
                                        "/w/a.cpp", "/w", files);
  ASSERT_EQ(one.locations.size(), 1u);
  EXPECT_EQ(one.locations[0].path, "/w/h.h");
  EXPECT_EQ(one.locations[0].lineText, "extern int a;");
  EXPECT_EQ(one.locations[0].start, 11u);
  EXPECT_EQ(one.files.count("/w/h.h"), 1u);
  EXPECT_TRUE(ParseSymbolResponse(Request("definition"), json::array(), "/w/a.cpp", "/w", files).locations.empty());
  EXPECT_TRUE(ParseSymbolResponse(Request("definition"), nullptr, "/w/a.cpp", "/w", files).locations.empty());
  json link = {{"targetUri", "file:///w/a.cpp"}, {"targetRange", Range(0, 0, 0, 6)}, {"targetSelectionRange", Range(1, 4, 1, 5)}};
  ClangdReply linked = ParseSymbolResponse(Request("declaration"), json::array({link}), "/w/a.cpp", "/w", files);
  ASSERT_EQ(linked.locations.size(), 1u);
  EXPECT_EQ(linked.locations[0].start, 11u);
  EXPECT_EQ(linked.locations[0].line, 1u);
  // Highlights always concern the document that was asked about, so the differing uri in this
  // answer has no effect on the path.
  ClangdReply highlight = ParseSymbolResponse(
      Request("documentHighlight"), json::array({{{"range", Range(0, 4, 0, 5)}, {"uri", "file:///w/h.h"}}}), "/w/a.cpp", "/w", files);
  EXPECT_EQ(highlight.locations.at(0).path, "/w/a.cpp");
  EXPECT_EQ(ErrorOf([&] { ParseSymbolResponse(Request("definition"), {{"uri", "file:///w/a.cpp"}, {"range", Range(1, 2, 0, 1)}}, "/w/a.cpp", "/w", files); }),
            "Reversed LSP range");

  // Wraps `contents` in a hover answer and returns the resulting text or the error, so that both
  // can be compared as strings.
  auto hover = [&](const json& contents) {
    std::string text;
    const std::string error = ErrorOf([&] { text = ParseSymbolResponse(Request("hover"), {{"contents", contents}}, "/w/a.cpp", "/w", files).hoverText; });
    return error.empty() ? text : error;
  };
  EXPECT_EQ(hover("plain"), "plain");
  EXPECT_EQ(hover({{"kind", "plaintext"}, {"value", "markup"}}), "markup");
  // Empty parts of an array are skipped, and each remaining part ends in a line feed, be it a
  // plain string or an object with a value.
  EXPECT_EQ(hover(json::array({"", "a", {{"value", "b"}}, ""})), "a\nb\n");
  // 32767 bytes is the longest text accepted. The limit applies to the sum of the parts: two of
  // 16384 bytes are each far below it but make 32768 together.
  EXPECT_EQ(hover(std::string(32767, 'h')).size(), 32767u);
  EXPECT_EQ(hover(std::string(32768, 'h')), "Hover text limit exceeded");
  EXPECT_EQ(hover(json::array({std::string(16384, 'h'), std::string(16384, 'h')})), "Hover text limit exceeded");
}

TEST(SymbolResponses, Limits) {
  // Line texts stop at 1024 bytes, never inside a UTF-8 sequence.
  Files files{{{"/w/long.cpp", std::string(1023, 'x') + "\xC3\xA9" + std::string(2000, 'y')}, {"/w/ascii.cpp", std::string(3000, 'z')}}};
  // The two-byte letter occupies bytes 1023 and 1024, so a cut at 1024 would halve it and the text
  // stops at 1023. The pure ASCII line in the next check uses the full 1024.
  EXPECT_EQ(ParseSymbolResponse(Request("definition"), {{"uri", "file:///w/long.cpp"}, {"range", Range(0, 0, 0, 1)}}, "", "/w", files)
                .locations[0].lineText.size(), 1023u);
  EXPECT_EQ(ParseSymbolResponse(Request("definition"), {{"uri", "file:///w/ascii.cpp"}, {"range", Range(0, 5, 0, 6)}}, "", "/w", files)
                .locations[0].lineText.size(), 1024u);
  // All locations lie in one file of 3000 bytes. Were it charged once per location, the sum would
  // be 30,000,000 bytes and exceed the 16 MiB budget checked below, so a file counts once.
  json many = json::array();
  for (int i = 0; i < 10000; ++i) many.push_back({{"uri", "file:///w/ascii.cpp"}, {"range", Range(0, 0, 0, 1)}});
  EXPECT_EQ(ParseSymbolResponse(Request("references"), many, "", "/w", files).locations.size(), 10000u);
  // The 10001st location is one too many, even though it repeats an earlier one: duplicates count.
  many.push_back(many[0]);
  EXPECT_EQ(ErrorOf([&] { ParseSymbolResponse(Request("references"), many, "", "/w", files); }), "Too many symbol locations");
  Files hundred;
  json spread = json::array();
  for (int i = 0; i < 101; ++i) {
    // The first sixteen files hold 1 MiB each and the others a single byte, so that the byte
    // budget can be met exactly and then passed by the smallest step.
    hundred.texts["/w/f" + std::to_string(i)] = i < 16 ? std::string(1048576, 'a') : "a";
    spread.push_back({{"uri", "file:///w/f" + std::to_string(i)}, {"range", Range(0, 0, 0, 1)}});
  }
  json first100(spread.begin(), spread.begin() + 100);
  // 16 files of 1 MiB make exactly 16 MiB; one more byte breaks the budget.
  EXPECT_EQ(ErrorOf([&] { ParseSymbolResponse(Request("references"), json(spread.begin(), spread.begin() + 16), "", "/w", hundred); }), "");
  EXPECT_EQ(ErrorOf([&] { ParseSymbolResponse(Request("references"), json(spread.begin(), spread.begin() + 17), "", "/w", hundred); }),
            "Symbol response file budget exceeded");
  // With the large files cut down to one byte the byte budget is out of reach, and only the number
  // of files can fail: 100 are accepted, 101 are not.
  for (int i = 0; i < 16; ++i) hundred.texts["/w/f" + std::to_string(i)] = "a";
  EXPECT_EQ(ErrorOf([&] { ParseSymbolResponse(Request("references"), first100, "", "/w", hundred); }), "");
  EXPECT_EQ(ErrorOf([&] { ParseSymbolResponse(Request("references"), spread, "", "/w", hundred); }), "Too many files in symbol response");
}

TEST(WorkspaceEdits, RenameEditsValidatedAndSorted) {
  test::TempDir dir;
  // The root is resolved before use, so that a symbolic link on the way to the temporary folder
  // cannot make targets below it look as if they were elsewhere.
  const std::string root = stdfs::canonical(dir.path()).string() + "/root";
  stdfs::create_directories(root + "/src");
  // "rootx" begins with the name of the root: comparing paths as bare string prefixes would take
  // it for a part of the workspace.
  stdfs::create_directories(stdfs::path(root).parent_path() / "rootx");
  // This link lies inside the root but leads to the sibling folder, so a target below it can be
  // judged only after links are resolved.
  stdfs::create_directory_symlink(stdfs::path(root).parent_path() / "rootx", root + "/out");
  const std::string a = root + "/src/a.cpp", b = root + "/B.cpp";
  Files files{{{a, "int name = 1;\nint other = name;\n"}, {b, "name"}, {root + "/out/x.cpp", "x"},
               {stdfs::path(root).parent_path().string() + "/rootx/y.cpp", "y"}}};
  auto edit = [](int l1, int c1, int l2, int c2, const std::string& text) { return json{{"range", Range(l1, c1, l2, c2)}, {"newText", text}}; };
  // Spells the edits as "path:start-end=text" with the path relative to the root, in the order the
  // parser returned them, or gives the error.
  auto rename = [&](const json& result) {
    std::string out;
    const std::string error = ErrorOf([&] {
      for (const RenameEdit& e : ParseSymbolResponse(Request("rename"), result, a, root, files).edits)
        out += e.path.substr(root.size()) + ":" + std::to_string(e.start) + "-" + std::to_string(e.end) + "=" + e.newText + " ";
    });
    return error.empty() ? out : error;
  };
  const std::string ua = "file://" + a, ub = "file://" + b;
  EXPECT_EQ(rename(nullptr), "");
  EXPECT_EQ(rename(json::array()), "");
  EXPECT_EQ(rename(json::object()), "");
  EXPECT_EQ(rename({{"changes", {{ua, json::array({edit(1, 12, 1, 16, "n2"), edit(0, 4, 0, 8, "n2")})}, {ub, json::array({edit(0, 0, 0, 4, "n2")})}}}}),
            "/B.cpp:0-4=n2 /src/a.cpp:4-8=n2 /src/a.cpp:26-30=n2 ");
  // An empty set of annotations changes nothing and is let through; a single entry in it is enough
  // to refuse the rename.
  EXPECT_EQ(rename({{"changeAnnotations", json::object()}, {"changes", {{ua, json::array()}}}}), "");
  EXPECT_EQ(rename({{"changeAnnotations", {{"x", {{"label", "l"}}}}}}), "Annotated edits are unsupported");
  EXPECT_EQ(rename({{"documentChanges", json::array({{{"kind", "rename"}}})}}), "Rename file operations are unsupported");
  EXPECT_EQ(rename({{"documentChanges", {{"a", 1}}}}), "Invalid document changes");
  EXPECT_EQ(rename({{"changes", json::array()}}), "Invalid workspace changes");
  // The edit list names version 3 while the file is served with zeros, so it is refused although
  // it holds no edits.
  EXPECT_EQ(rename({{"documentChanges", json::array({{{"textDocument", {{"uri", ua}, {"version", 3}}}, {"edits", json::array()}}})}}),
            "Rename document version changed");
  const std::string sibling = "file://" + stdfs::path(root).parent_path().string() + "/rootx/y.cpp";
  // Three ways out of the workspace are tried: the sibling's own path, the link inside the root,
  // and "..". Each list is empty, which shows that the target is checked even when nothing would
  // be changed.
  EXPECT_EQ(rename({{"changes", {{sibling, json::array()}}}}), "Rename target is outside workspace");
  EXPECT_EQ(rename({{"changes", {{"file://" + root + "/out/x.cpp", json::array()}}}}), "Rename target is outside workspace");
  EXPECT_EQ(rename({{"changes", {{"file://" + root + "/src/../../rootx/y.cpp", json::array()}}}}), "Rename target is outside workspace");
  EXPECT_EQ(rename({{"changes", {{ua, json::object()}}}}), "Invalid rename edits");
  EXPECT_EQ(rename({{"changes", {{ua, json::array({edit(0, 5, 0, 4, "x")})}}}}), "Reversed LSP range");
  // A replacement may have up to 4096 bytes; 4097 are refused, and so is a zero byte in the
  // middle. That string is built with an explicit length, since otherwise it would end at the zero
  // byte.
  EXPECT_EQ(rename({{"changes", {{ua, json::array({edit(0, 4, 0, 8, std::string(4096, 'n'))})}}}}).size() > 0, true);
  EXPECT_EQ(rename({{"changes", {{ua, json::array({edit(0, 4, 0, 8, std::string(4097, 'n'))})}}}}), "Invalid replacement text");
  EXPECT_EQ(rename({{"changes", {{ua, json::array({edit(0, 4, 0, 8, std::string("a\0b", 3))})}}}}), "Invalid replacement text");
  // An annotation on the edit itself is refused too, even when the answer carries no table of
  // annotations.
  EXPECT_EQ(rename({{"changes", {{ua, json::array({{{"range", Range(0, 0, 0, 1)}, {"newText", "x"}, {"annotationId", "a"}}})}}}}),
            "Unsupported or oversized rename edits");
  // The flag says whether the pair is accepted. The second edit must start after the first one
  // starts and not before it ends: 3-5 followed by an insertion at 5 only touches and passes,
  // while two edits that both start at 5 are refused, because their order would decide the
  // resulting text.
  const std::pair<json, bool> pairs[] = {{json::array({edit(0, 5, 0, 5, "x"), edit(0, 5, 0, 5, "y")}), false},
                                         {json::array({edit(0, 3, 0, 5, "x"), edit(0, 5, 0, 5, "y")}), true},
                                         {json::array({edit(0, 5, 0, 5, "x"), edit(0, 5, 0, 8, "y")}), false},
                                         {json::array({edit(0, 3, 0, 6, "x"), edit(0, 5, 0, 8, "y")}), false}};
  for (const auto& [edits, ok] : pairs) {
    EXPECT_EQ(rename({{"changes", {{ua, edits}}}}) == "Overlapping rename edits", !ok) << edits.dump();
  }
}

// ---- Through a session ---------------------------------------------------------------

struct Fake {
  test::TempDir root;
  // Must stay below `root`: members are initialised in the order of their declaration, and this
  // one uses the folder.
  std::string log = (root / "server.log").string();
  explicit Fake(const char* symbols, const char* semantic = "ok") {
    test::WriteFile(root / "compile_commands.json", "[]");
    ::setenv("FAKE_CLANGD_LOG", log.c_str(), 1);
    ::setenv("FAKE_CLANGD_MODE", "ok", 1);
    ::setenv("FAKE_CLANGD_SYMBOLS", symbols, 1);
    ::setenv("FAKE_CLANGD_SEMANTIC", semantic, 1);
  }
  // Clears only the semantic mode, which would otherwise carry over to a server started later
  // without a Fake. The other variables stay set until the next constructor overwrites them.
  ~Fake() { ::unsetenv("FAKE_CLANGD_SEMANTIC"); }
  // The program started is the Python interpreter, and the fake server's script is its argument.
  ClangdSession::Config Config() const {
    return {"/usr/bin/python3", root.str(), root.str(), {std::string(DRELK_TEST_FIXTURES) + "/code/fixtures/fake_clangd.py"}};
  }
};

// Taking replies empties the session's queue, so they are gathered over several polls. If the wait
// runs out, fewer than `count` come back, which is why callers check the size before they index.
std::vector<ClangdReply> WaitForReplies(ClangdSession& session, std::size_t count) {
  std::vector<ClangdReply> all;
  WaitFor([&] {
    for (ClangdReply& r : session.TakeReplies()) all.push_back(std::move(r));
    return all.size() >= count;
  });
  return all;
}

TEST(ClangdRequests, FailuresTimeOutsAndStaleAnswersWithAStandIn) {
  {
    Fake fake("error");
    ClangdSession session(fake.Config());
    session.UpdateDocument({"k", fake.root.str() + "/a.cpp", "int a;", 1, {}});
    // Colours for the document show that the server is up and has the document, so what follows
    // depends on the symbol request alone.
    ASSERT_TRUE(WaitFor([&] { return !session.TakeSemanticResults().empty(); }));
    // The arguments are document key, revision, byte offset, method and new name. Offset 4 is the
    // "a" of "int a;"; a serial of 0 would mean that no request was made.
    ASSERT_NE(session.RequestSymbol("k", 1, 4, "definition", ""), 0u);
    const std::vector<ClangdReply> replies = WaitForReplies(session, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].error, "Symbol request failed");
  }
  // A static variable can be read by the clock lambda without a capture, and being atomic it may
  // be changed while the session reads it.
  static std::atomic<int64_t> now{0};
  now = 0;  // a repeated run starts the clock again
  ClangdSession::SetClockForTesting([] { return now.load(); });
  Fake fake("silent");
  ClangdSession session(fake.Config());
  session.UpdateDocument({"k", fake.root.str() + "/a.cpp", "int a;", 1, {}});
  ASSERT_TRUE(WaitFor([&] { return !session.TakeSemanticResults().empty(); }));
  const uint64_t timed = session.RequestSymbol("k", 1, 4, "definition", "");
  // The clock may move only after the request has reached the server. Moved earlier, it could give
  // the request a later starting time, and the request would never expire.
  ASSERT_TRUE(WaitFor([&] { return test::ReadFile(fake.log).find("textDocument/definition") != std::string::npos; }));
  // The clock counts nanoseconds: this is one more than thirty seconds after the request was made
  // at 0.
  now = 30'000'000'001;
  std::vector<ClangdReply> replies = WaitForReplies(session, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].serial, timed);
  EXPECT_EQ(replies[0].error, "Symbol request timed out");
  // A timeout does not only produce the reply, it also tells the server to drop the work.
  EXPECT_TRUE(WaitFor([&] { return test::ReadFile(fake.log).find("$/cancelRequest") != std::string::npos; }));
  // An edit before the answer makes the request stale.
  const uint64_t hover = session.RequestSymbol("k", 1, 4, "hover", "");
  ASSERT_TRUE(WaitFor([&] { return test::ReadFile(fake.log).find("textDocument/hover") != std::string::npos; }));
  // Revision 2 replaces the text the hover was asked for. The server stays silent and the clock
  // stands still, so the reply can come only from this edit.
  session.UpdateDocument({"k", fake.root.str() + "/a.cpp", "int b;", 2, {}});
  replies = WaitForReplies(session, 1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].serial, hover);
  EXPECT_TRUE(replies[0].stale);
  // The clock is shared by all sessions; left in place, the stopped time would hold for later
  // tests too.
  ClangdSession::SetClockForTesting(nullptr);
}

// What each symbol request carries, and a newer request for the same document and method:
// the older one is cancelled on the server and its answer never reaches the editor.
TEST(ClangdRequests, SymbolRequestsOnTheWireAndTheirReplacement) {
  static std::atomic<int64_t> now{0};
  now = 0;  // a repeated run starts the clock again
  ClangdSession::SetClockForTesting([] { return now.load(); });
  {
    Fake fake("none");
    ClangdSession session(fake.Config());
    session.UpdateDocument({"k", fake.root.str() + "/a.cpp", "int a;\nint b;", 1, {}});
    ASSERT_TRUE(WaitFor([&] { return !session.TakeSemanticResults().empty(); }));
    // Picks the log lines that hold a method with its parameters. Document notifications such as
    // didOpen and lines with the bare method name are left out.
    auto symbolLines = [&] {
      std::vector<std::string> out;
      std::istringstream in(test::ReadFile(fake.log));
      for (std::string line; std::getline(in, line);) {
        if (line.rfind("textDocument/", 0) == 0 && line.find(' ') != std::string::npos &&
            line.rfind("textDocument/did", 0) != 0)
          out.push_back(line);
      }
      return out;
    };
    // Counts how often a piece of text occurs in the log as it stands at the moment of the call.
    auto count = [&](const std::string& line) {
      const std::string log = test::ReadFile(fake.log);
      std::size_t n = 0;
      for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
      return n;
    };
    ASSERT_NE(session.RequestSymbol("k", 1, 11, "references", ""), 0u);
    ASSERT_NE(session.RequestSymbol("k", 1, 11, "rename", "c"), 0u);
    const uint64_t first = session.RequestSymbol("k", 1, 11, "hover", "");
    ASSERT_NE(first, 0u);
    // Requests with different methods stand side by side; only one with the same document and
    // method replaces another.
    ASSERT_TRUE(WaitFor([&] { return symbolLines().size() == 3; }));
    // Object keys appear in alphabetical order, so "character" precedes "line", and "context" and
    // "newName" precede "position". The comparison is by text and depends on that order.
    const std::string at = R"("position": {"character": 4, "line": 1})";
    EXPECT_EQ(symbolLines(), (std::vector<std::string>{
                                 R"(textDocument/references {"context": {"includeDeclaration": true}, )" + at + "}",
                                 R"(textDocument/rename {"newName": "c", )" + at + "}",
                                 "textDocument/hover {" + at + "}"}));
    // Earlier cancellations may already be in the log, so the check below looks for one more than
    // this number.
    const std::size_t cancels = count("$/cancelRequest");
    const uint64_t second = session.RequestSymbol("k", 1, 0, "hover", "");
    ASSERT_NE(second, 0u);
    ASSERT_TRUE(WaitFor([&] { return symbolLines().size() == 4 && count("$/cancelRequest") == cancels + 1; }));
    EXPECT_EQ(symbolLines()[3], R"(textDocument/hover {"position": {"character": 0, "line": 0}})");
    EXPECT_TRUE(session.TakeReplies().empty());  // the first hover's stale reply is dropped
    // Now the references, the rename and the second hover expire together. A reply for the first
    // hover would show up as an extra serial in `hovers`.
    now = 30'000'000'001;
    const std::vector<ClangdReply> replies = WaitForReplies(session, 3);
    ASSERT_EQ(replies.size(), 3u);
    std::vector<uint64_t> hovers;
    for (const ClangdReply& r : replies) {
      EXPECT_EQ(r.error, "Symbol request timed out") << r.method;
      if (r.method == "hover") hovers.push_back(r.serial);
    }
    EXPECT_EQ(hovers, std::vector<uint64_t>{second});
  }
  ClangdSession::SetClockForTesting(nullptr);
}

// A semantic answer with an error only sets the status: the tokens published before stay for
// the editor to take and the session goes on. A malformed answer, or none within 120 s, ends
// the session.
TEST(ClangdRequests, SemanticAnswersThatFailOrNeverCome) {
  LanguageRules rules;
  rules.keywords = {"return"};
  rules.builtin_types = {"int"};
  {
    Fake fake("none", "later-error");
    ClangdSession session(fake.Config());
    const std::string path = fake.root.str() + "/a.cpp";
    session.UpdateDocument({"k", path, "int a; // int", 1, rules});
    // The document is being analysed from before the server is ready, so "ready" comes with
    // its tokens.
    ASSERT_TRUE(WaitFor([&] { return session.Status() == "clangd: ready" && session.ProgressItems("k").empty(); }))
        << session.Status();
    // The wait above looked only at status and progress and took no results, so the tokens of
    // revision 1 are still with the session when the second analysis fails.
    session.UpdateDocument({"k", path, "int b;", 2, rules});
    ASSERT_TRUE(WaitFor([&] { return session.Status() == "clangd: semantic request failed"; })) << session.Status();
    EXPECT_FALSE(session.Finished());
    const std::vector<SemanticTokensResult> results = session.TakeSemanticResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].revision, 1u);
    // The lexical pass knows no comments: both words "int" are types, the name "a" is dropped.
    std::vector<uint64_t> types;
    for (const TokenSpan& t : results[0].tokens) {
      EXPECT_NE(t.kind, kTokenIdentifier);
      if (t.kind == kTokenType) types.push_back(t.begin);
    }
    // "int a; " is 7 bytes and "// " another 3, so the second "int" begins at byte 10.
    EXPECT_EQ(types, (std::vector<uint64_t>{0, 10}));
  }
  // Fake server modes with the status each must end in. The first two texts are the JSON library's
  // own messages passed on word for word, so they change if its wording does.
  const std::pair<const char*, const char*> ending[] = {
      {"array", "clangd: failed [json.exception.type_error.304] cannot use at() with array"},
      {"nodata", "clangd: failed [json.exception.out_of_range.403] key 'data' not found"},
      {"odd", "clangd: failed invalid semantic token array"},
  };
  for (const auto& [mode, status] : ending) {
    Fake fake("none", mode);
    ClangdSession session(fake.Config());
    session.UpdateDocument({"k", fake.root.str() + "/a.cpp", "int a;", 1, rules});
    ASSERT_TRUE(WaitFor([&] { return session.Finished(); })) << mode;
    EXPECT_EQ(session.Status(), status) << mode;
  }
  static std::atomic<int64_t> now{0};
  now = 0;  // a repeated run starts the clock again
  ClangdSession::SetClockForTesting([] { return now.load(); });
  {
    Fake fake("none", "silent");
    ClangdSession session(fake.Config());
    session.UpdateDocument({"k", fake.root.str() + "/a.cpp", "int a;", 1, rules});
    // As with symbol requests, the clock moves only once the request is in the log, so that its
    // waiting time is counted from 0.
    ASSERT_TRUE(WaitFor([&] { return test::ReadFile(fake.log).find("semanticTokens/full") != std::string::npos; }));
    now = 119'000'000'000;
    // The session needs real time to look at the changed clock; checked at once, it would appear
    // alive whether or not it respects the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(session.Finished());
    now = 120'000'000'001;
    ASSERT_TRUE(WaitFor([&] { return session.Finished(); }));
    EXPECT_EQ(session.Status(), "clangd: failed clangd semantic request timed out");
  }
  ClangdSession::SetClockForTesting(nullptr);
}

// One real clangd per suite, on a git repository holding a function declared in a header,
// defined and called in one source and called in a second; all three are open documents, so
// clangd's dynamic index knows every use without a background index.
class ClangdRequestsRealServer : public ::testing::Test {
 protected:
  struct Workspace {
    // Declared before the session and therefore destroyed after it, so the session ends while the
    // repository fixture still exists.
    test::GitFixture git;
    std::string root;
    // These texts and the open documents keep their first wording even after the rename test has
    // rewritten the files on disk.
    std::map<std::string, std::string> texts;  // by file name
    std::unique_ptr<ClangdSession> session;
    std::string Path(const std::string& name) const { return root + "/" + name; }
  };

  static void SetUpTestSuite() {
    auto ws = std::make_unique<Workspace>();
    // The path is resolved because the tests compare it literally with the paths in clangd's
    // answers.
    ws->root = stdfs::canonical(ws->git.Init("repo")).string();
    ws->texts = {{"add.h", "int add(int a, int b);\n"},
                 {"main.cpp", "#include \"add.h\"\n/* \xF0\x9F\x98\x80 */ int add(int a, int b) { return a + b; }\n"
                              "int total = add(1, 2);\n"},
                 {"other.cpp", "#include \"add.h\"\nint twice(int x) { return add(x, x); }\n"}};
    for (const auto& [name, text] : ws->texts) test::WriteFile(ws->Path(name), text);
    // Keeps the rename's backup folder out of git's status, which the rename test compares in
    // full.
    test::WriteFile(ws->Path(".gitignore"), ".drelk/\n");
    nlohmann::json commands = nlohmann::json::array();
    for (const char* file : {"main.cpp", "other.cpp"})
      commands.push_back({{"directory", ws->root}, {"file", file}, {"arguments", {"c++", "-c", file}}});
    test::WriteFile(ws->Path("compile_commands.json"), commands.dump());
    // Everything is committed, the compile commands included, so any later difference in the
    // status comes from a test.
    ws->git.Git(ws->root, {"add", "."});
    ws->git.Git(ws->root, {"commit", "-q", "-m", "fixture"});
    ws->session = std::make_unique<ClangdSession>(ClangdSession::Config{"clangd", ws->root, ws->root, {"--background-index=false"}});
    LanguageRules rules;
    rules.keywords = {"return"};
    rules.builtin_types = {"int"};
    // The file name serves as document key, and every document stays at revision 1 for the whole
    // suite.
    for (const auto& [name, text] : ws->texts) ws->session->UpdateDocument({name, ws->Path(name), text, 1, rules});
    workspace_ = ws.release();
  }
  static void TearDownTestSuite() {
    delete workspace_;
    workspace_ = nullptr;
  }

  // Sends one symbol request for `key` at `offset` and waits for its reply.
  static ClangdReply Ask(const std::string& key, uint64_t offset, const std::string& method, const std::string& newName = "") {
    const uint64_t serial = workspace_->session->RequestSymbol(key, 1, offset, method, newName);
    EXPECT_NE(serial, 0u) << method;
    std::vector<ClangdReply> replies = WaitForReplies(*workspace_->session, 1);
    EXPECT_EQ(replies.size(), 1u) << method;
    return replies.empty() ? ClangdReply{} : replies[0];
  }

  static Workspace* workspace_;
};

ClangdRequestsRealServer::Workspace* ClangdRequestsRealServer::workspace_ = nullptr;

TEST_F(ClangdRequestsRealServer, ColoursAndAnswers) {
  Workspace& ws = *workspace_;
  const std::string& source = ws.texts.at("main.cpp");
  std::vector<SemanticTokensResult> colours;
  // Results for all three documents arrive here and only those of main.cpp are kept. A session
  // that has finished ends the wait early, and the next check then reports its status.
  ASSERT_TRUE(WaitFor([&] {
    for (auto& r : ws.session->TakeSemanticResults())
      if (r.documentKey == "main.cpp") colours.push_back(std::move(r));
    return !colours.empty() || ws.session->Finished();
  }, 60)) << ws.session->Status();
  ASSERT_FALSE(colours.empty()) << ws.session->Status();
  bool sawFunction = false;
  // Cutting the words out of the source checks the offsets as well: the emoji has four bytes but
  // two UTF-16 units, so an unconverted column would cut two bytes too early on that line.
  for (const TokenSpan& span : colours.back().tokens) {
    const std::string word = source.substr(span.begin, span.end - span.begin);
    if (span.kind == kTokenFunction || span.kind == kTokenVariable || span.kind == kTokenParameter) {
      EXPECT_TRUE(word == "add" || word == "a" || word == "b" || word == "total") << word;
      sawFunction = sawFunction || (span.kind == kTokenFunction && word == "add");
    }
    if (span.kind == kTokenKeyword) {
      EXPECT_EQ(word, "return");
    }
  }
  EXPECT_TRUE(sawFunction);

  // "add" in the call on the last line; the emoji before the definition shifts UTF-16 columns.
  const uint64_t call = source.rfind("add(1");
  // The opening brace is part of the search text, so this is the definition and not a call.
  const uint64_t definition = source.find("add(int a, int b) {");
  const ClangdReply def = Ask("main.cpp", call, "definition");
  ASSERT_EQ(def.error, "");
  ASSERT_EQ(def.locations.size(), 1u);
  EXPECT_EQ(def.locations[0].path, ws.Path("main.cpp"));
  EXPECT_EQ(def.locations[0].start, definition);
  EXPECT_EQ(def.locations[0].end, definition + 3);
  // From the same call the declaration leads to the header, where "int " puts the name at byte 4,
  // while the definition stayed in main.cpp.
  const ClangdReply decl = Ask("main.cpp", call, "declaration");
  ASSERT_EQ(decl.locations.size(), 1u);
  EXPECT_EQ(decl.locations[0].path, ws.Path("add.h"));
  EXPECT_EQ(decl.locations[0].start, 4u);
  const ClangdReply refs = Ask("main.cpp", call, "references");
  // Only a lower bound: the definition and the call in this file are certain, while uses in other
  // files depend on how far clangd has parsed them. Highlights stay within the document and are
  // exactly two.
  EXPECT_GE(refs.locations.size(), 2u);
  const ClangdReply highlights = Ask("main.cpp", call, "documentHighlight");
  EXPECT_EQ(highlights.locations.size(), 2u);
  const ClangdReply hover = Ask("main.cpp", call, "hover");
  EXPECT_NE(hover.hoverText.find("add"), std::string::npos) << hover.hoverText;
  const ClangdReply renamed = Ask("main.cpp", call, "rename", "sum");
  EXPECT_EQ(renamed.error, "");
  ASSERT_GE(renamed.edits.size(), 2u);
  for (const RenameEdit& e : renamed.edits) {
    EXPECT_EQ(e.newText, "sum");
    // Offsets of edits refer to the texts delivered with the same reply, so those are the ones to
    // cut from.
    EXPECT_EQ(renamed.files.at(e.path).text.substr(e.start, e.end - e.start), "add");
  }
}

// The whole of a rename: clangd's edits over three files, their new texts written through the
// transaction with the backups under the workspace's .drelk folder, and a compiler's check.
TEST_F(ClangdRequestsRealServer, RenamesAcrossFilesThroughTheTransaction) {
  Workspace& ws = *workspace_;
  const std::string& other = ws.texts.at("other.cpp");
  const uint64_t call = other.find("add(x");
  // The dynamic index learns the other sources while they are parsed: ask until the answer
  // names all three files.
  ClangdReply renamed;
  std::set<std::string> named;
  // The loop is bounded by real time; if the third file never appears, the comparison after it
  // shows which files were named.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    renamed = Ask("other.cpp", call, "rename", "sum");
    ASSERT_EQ(renamed.error, "");
    named.clear();
    for (const RenameEdit& e : renamed.edits) named.insert(e.path);
    if (named.size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(named, (std::set<std::string>{ws.Path("add.h"), ws.Path("main.cpp"), ws.Path("other.cpp")}));

  // Edits are sorted and never overlap: applied from the last to the first they keep their offsets.
  std::map<std::string, std::string> newTexts;
  // Going backwards, a replacement moves only text behind it, and the edits still to come lie in
  // front. The first edit met for a file copies its original text, and later ones go on with that
  // copy.
  for (auto e = renamed.edits.rbegin(); e != renamed.edits.rend(); ++e) {
    auto [text, fresh] = newTexts.try_emplace(e->path, renamed.files.at(e->path).text);
    (void)fresh;
    EXPECT_EQ(text->second.substr(e->start, e->end - e->start), "add");
    text->second.replace(e->start, e->end - e->start, e->newText);
  }
  std::vector<FileRewrite> rewrites;
  // Each rewrite carries the path, the text the edits were computed from and the new text.
  for (const auto& [path, text] : newTexts) rewrites.push_back({path, renamed.files.at(path).text, text});
  const RenameResult result = RenameTransaction(rewrites, ws.root + "/.drelk/rename-backup", MoveReplace);
  ASSERT_TRUE(result.ok) << result.error;

  for (const auto& [name, original] : ws.texts) {
    std::string expected = original;
    // The expected text is made independently of clangd. The parenthesis in the search keeps
    // "add.h" unchanged, and the loop ends because "sum(" no longer matches.
    for (std::size_t at = 0; (at = expected.find("add(", at)) != std::string::npos;) expected.replace(at, 3, "sum");
    EXPECT_EQ(test::ReadFile(ws.Path(name)), expected) << name;  // the include of add.h stays
  }
  for (const char* source : {"main.cpp", "other.cpp"}) {
    // Compiling both sources shows that the files agree: had the header kept the old name, the
    // call in other.cpp would not resolve.
    const test::ProgramResult check = test::RunProgram({"/usr/bin/g++", "-fsyntax-only", source}, {}, ws.root);
    EXPECT_EQ(check.exitCode, 0) << source << ": " << check.err;
  }
  ASSERT_EQ(stdfs::path(result.backupDirectory).parent_path(), stdfs::path(ws.root + "/.drelk/rename-backup"));
  const nlohmann::json manifest = nlohmann::json::parse(test::ReadFile(result.backupDirectory + "/manifest.json"));
  ASSERT_EQ(manifest.size(), 3u);
  std::set<std::string> listed;
  for (const nlohmann::json& entry : manifest) {
    const std::string file = entry.at("file").get<std::string>();
    listed.insert(file);
    // The manifest pairs each rewritten path with the name of its backup inside the backup folder;
    // the backup must hold the text from before the rename.
    EXPECT_EQ(test::ReadFile(result.backupDirectory + "/" + entry.at("original").get<std::string>()),
              ws.texts.at(stdfs::path(file).filename().string()));
  }
  EXPECT_EQ(listed, named);
  // The three rewritten files are the only change git sees; backups and staging leave no trace.
  EXPECT_EQ(ws.git.Git(ws.root, {"status", "--porcelain"}), " M add.h\n M main.cpp\n M other.cpp\n");
}

// Paths with every kind of byte a file URI must escape go out to clangd and come back from its
// answers as the same paths; a closed header with CRLF lines and a character beyond the BMP
// before the name is read from disk and resolved in UTF-16 columns.
TEST(ClangdRequestsRealPaths, ReservedCharactersInFolderNamesSurviveTheRoundTrip) {
  test::TempDir tmp;
  // Several of these characters have a meaning in a URI: an unescaped "#" would begin a fragment
  // and "%" an escape sequence. The accented letter is two bytes, both of which must be escaped.
  const std::string root = stdfs::canonical(tmp.str()).string() + "/a b+c@d#e%f \xC3\xA9;=&,!$'()[]";
  stdfs::create_directories(root + "/sub dir");
  const std::string headerPath = root + "/sub dir/h x.h";
  const std::string header = "/* \xF0\x9F\x98\x80 */ int add(int a, int b);\r\n";
  test::WriteFile(headerPath, header);
  const std::string mainPath = root + "/main.cpp";
  const std::string main = "#include \"sub dir/h x.h\"\n/* \xF0\x9F\x98\x80 */ int total = add(1, 2);\n";
  test::WriteFile(mainPath, main);
  const json commands = json::array({{{"directory", root}, {"file", mainPath}, {"arguments", {"c++", "-c", mainPath}}}});
  test::WriteFile(root + "/compile_commands.json", commands.dump());
  ClangdSession session(ClangdSession::Config{"clangd", root, root, {"--background-index=false"}});
  // Only main.cpp is opened. The header is known to the session just as a file on disk.
  session.UpdateDocument({"main", mainPath, main, 1, {}});
  const uint64_t call = main.find("add(");
  // The counterpart of the suite's helper for this test's own session; here too one request is
  // open at a time, from the call in main.cpp.
  auto ask = [&](const std::string& method, const std::string& newName) {
    const uint64_t serial = session.RequestSymbol("main", 1, call, method, newName);
    EXPECT_NE(serial, 0u) << method;
    std::vector<ClangdReply> replies = WaitForReplies(session, 1);
    EXPECT_EQ(replies.size(), 1u) << method << ": " << session.Status();
    return replies.empty() ? ClangdReply{} : replies[0];
  };

  // The function has no body anywhere, so both methods must lead to the header.
  for (const char* method : {"definition", "declaration"}) {
    const ClangdReply found = ask(method, "");
    ASSERT_EQ(found.error, "") << method;
    ASSERT_EQ(found.locations.size(), 1u) << method;
    const SymbolLocation& at = found.locations[0];
    EXPECT_EQ(at.path, headerPath);
    EXPECT_EQ(at.start, header.find("add("));
    EXPECT_EQ(at.end, at.start + 3);
    EXPECT_EQ(at.line, 0u);
    EXPECT_EQ(at.lineText, header.substr(0, header.size() - 1));  // the carriage return stays
    const ClangdFile& file = found.files.at(headerPath);
    EXPECT_EQ(file.text, header);
    // An empty key and revision 0 mark a text read from disk; main.cpp below carries the key of
    // its open document.
    EXPECT_EQ(file.documentKey, "");
    EXPECT_EQ(file.revision, 0u);
  }
  const ClangdReply refs = ask("references", "");
  ASSERT_FALSE(refs.locations.empty()) << refs.error;
  EXPECT_EQ(refs.locations.back().path, mainPath);
  EXPECT_EQ(refs.locations.back().start, call);
  EXPECT_EQ(refs.files.at(mainPath).documentKey, "main");

  const ClangdReply renamed = ask("rename", "sum");
  ASSERT_EQ(renamed.error, "");
  ASSERT_FALSE(renamed.edits.empty());
  // The edits may touch either file and their number is left open; what counts is that each path
  // comes back unchanged and each range covers the old name.
  for (const RenameEdit& e : renamed.edits) {
    EXPECT_TRUE(e.path == mainPath || e.path == headerPath) << e.path;
    EXPECT_EQ(renamed.files.at(e.path).text.substr(e.start, e.end - e.start), "add");
  }
  // No answer ended the session.
  EXPECT_TRUE(WaitFor([&] { return session.Status() == "clangd: ready"; }, 60)) << session.Status();
}

}  // namespace
}  // namespace drelk
