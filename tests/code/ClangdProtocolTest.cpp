// The clangd client's protocol helpers: LSP framing, file URIs and LSP positions.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "code/clangd/FileUri.h"
#include "code/clangd/LspFraming.h"
#include "code/clangd/LspPosition.h"

namespace drelk {
namespace {

using test::ErrorOf;
using test::WaitFor;

using nlohmann::json;

// Checks the clangd client's helpers in three groups: message framing, conversion between paths
// and file URIs, and conversion between byte offsets and LSP positions. On the receiving side
// AppendReceived grows a caller-owned buffer and ReadLspMessage takes one message at a time off
// its front, returning nothing while bytes are still due. On the sending side frames and their
// byte total collect in an LspSendQueue. Failures are compared as text through ErrorOf, where an
// empty string means success, so the exact wording of each error is part of what is tested.
std::string Frame(const std::string& header, const std::string& body) { return header + "\r\n\r\n" + body; }

TEST(LspFraming, HeaderRules) {
  // Exactly 8 bytes long, which is why the accepted headers below all give 8.
  const std::string body = R"({"id":1})";
  // The header name ignores case, and only spaces may stand before the number: a tab or a trailing
  // space makes it invalid. A space before the colon makes it a different header, so the length
  // counts as missing, as do a blank and a zero. 8388609 is one byte above the 8 MiB bound.
  struct Case {
    std::string header;
    std::string error;  // empty: the message comes out
  } cases[] = {
      {"Content-Length: 8", ""},
      {"CONTENT-length: 8", ""},
      {"Content-Length:8", ""},
      {"Content-Length:    8", ""},
      {"Content-Length: 0008", ""},
      {"Content-Type: x\r\nContent-Length: 8", ""},
      {"Content-Length: 8\r\nContent-Type: x", ""},
      {"Content-Length : 8", "missing LSP content length"},
      {"Content-Length: 8 ", "invalid LSP content length"},
      {"Content-Length:\t8", "invalid LSP content length"},
      {"Content-Length: ", "missing LSP content length"},
      {"Content-Length: 0", "missing LSP content length"},
      {"Content-Length: 8\r\nContent-Length: 8", "duplicate LSP content length"},
      {"Content-Length 8", "malformed LSP header"},
      {"Content-Length: 8388609", "LSP message limit exceeded"},
  };
  for (const Case& c : cases) {
    std::string buffer = Frame(c.header, body);
    std::optional<json> out;
    EXPECT_EQ(ErrorOf([&] { out = ReadLspMessage(buffer); }), c.error) << c.header;
    if (c.error.empty()) {
      ASSERT_TRUE(out.has_value()) << c.header;
      EXPECT_EQ((*out)["id"], 1);
      // A delivered message takes both its header and its body out of the buffer.
      EXPECT_TRUE(buffer.empty());
    }
  }
  // The largest body is allowed by the header check (it then waits for the bytes).
  std::string big = Frame("Content-Length: 8388608", "{");
  EXPECT_FALSE(ReadLspMessage(big).has_value());
}

TEST(LspFraming, BuffersAndBodies) {
  // 8192 bytes without the blank line that ends a header may still become one, so the reader
  // waits; the next byte makes it give up.
  std::string waiting(8192, 'x');
  EXPECT_FALSE(ReadLspMessage(waiting).has_value());
  waiting += 'x';
  EXPECT_EQ(ErrorOf([&] { ReadLspMessage(waiting); }), "LSP header limit exceeded");

  // Two messages in one buffer, then a half body that waits.
  std::string two = Frame("Content-Length: 8", R"({"id":1})") + Frame("Content-Length: 8", R"({"id":2})");
  // Each call removes only the first message, so the second is still there for the next call.
  EXPECT_EQ((*ReadLspMessage(two))["id"], 1);
  EXPECT_EQ((*ReadLspMessage(two))["id"], 2);
  std::string half = Frame("Content-Length: 8", R"({"id")");
  const std::string kept = half;
  EXPECT_FALSE(ReadLspMessage(half).has_value());
  // While waiting, the reader must leave the header in place too, because the next call parses the
  // frame from its start. The 5 bytes here and the 3 added next make up the announced 8.
  EXPECT_EQ(half, kept);
  half += R"(:3})";
  EXPECT_EQ((*ReadLspMessage(half))["id"], 3);

  std::string array = Frame("Content-Length: 2", "[]");
  EXPECT_EQ(ErrorOf([&] { ReadLspMessage(array); }), "LSP response must be an object");
  // A well-formed body that is not an object is consumed before the error is raised, so reading
  // can go on behind it.
  EXPECT_TRUE(array.empty());
  std::string brace = Frame("Content-Length: 1", "{");
  EXPECT_NE(ErrorOf([&] { ReadLspMessage(brace); }), "");
  // A body that does not parse stays in the buffer, unlike the array above, so another read would
  // meet the same frame again.
  EXPECT_EQ(brace, Frame("Content-Length: 1", "{"));

  std::string buffer(kLspMaxReceiveBuffer - 4, 'x');
  AppendReceived(buffer, "abcd");
  EXPECT_EQ(ErrorOf([&] { AppendReceived(buffer, "e"); }), "LSP receive buffer limit exceeded");
  // Four bytes fill the buffer exactly to its bound. The refused fifth is not appended, so the
  // size is unchanged after the error.
  EXPECT_EQ(buffer.size(), kLspMaxReceiveBuffer);
}

TEST(LspFraming, ChunksSplitAtEveryByteGiveTheSameMessages) {
  LspSendQueue queue;
  // The text mixes two-byte and four-byte characters, so some splits below fall inside a
  // character, and the length header has to count bytes.
  SendLspMessage(queue, json{{"id", 1}, {"result", {{"text", "caf\xC3\xA9 \xF0\x9F\x98\x80"}}}});
  SendNotification(queue, "initialized", json::object());
  std::string stream;
  for (const std::string& frame : queue.frames) stream += frame;
  // The range includes 0 and the full size, where one of the two parts is empty and must do no
  // harm.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    std::string buffer;
    std::vector<json> out;
    // The buffer is drained after each part, as a reader would do on each arrival, so a message
    // may come out after either one.
    for (const std::string& part : {stream.substr(0, split), stream.substr(split)}) {
      AppendReceived(buffer, part);
      while (auto message = ReadLspMessage(buffer)) out.push_back(*message);
    }
    ASSERT_EQ(out.size(), 2u) << split;
    EXPECT_EQ(out[0]["result"]["text"], "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(out[1]["method"], "initialized");
  }
}

TEST(LspFraming, SendingFramesAndTheQueueLimit) {
  LspSendQueue queue;
  SendLspMessage(queue, json{{"id", 1}, {"result", nullptr}});
  ASSERT_EQ(queue.frames.size(), 1u);
  // The sender adds the jsonrpc member itself. Keys come out sorted because nlohmann::json orders
  // object members by name, which makes the 38-byte body predictable.
  EXPECT_EQ(queue.frames[0], "Content-Length: 38\r\n\r\n{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":null}");
  EXPECT_EQ(queue.queuedBytes, queue.frames[0].size());
  SendNotification(queue, "m", json{{"a", 1}});
  EXPECT_EQ(queue.frames[1].substr(queue.frames[1].find('{')), R"({"jsonrpc":"2.0","method":"m","params":{"a":1}})");

  // A frame that would bring the total to one byte past the bound is refused.
  LspSendQueue full;
  SendLspMessage(full, json{{"id", 1}, {"result", nullptr}});
  const uint64_t frame = full.queuedBytes;
  // The byte total is set by hand so that the bound is reached without queuing that much data. One
  // more frame gives kLspMaxSendQueue + 1 here and is refused; two lines on it gives exactly the
  // bound and is accepted.
  full.queuedBytes = kLspMaxSendQueue - frame + 1;
  EXPECT_EQ(ErrorOf([&] { SendLspMessage(full, json{{"id", 1}, {"result", nullptr}}); }), "clangd send queue limit exceeded");
  full.queuedBytes = kLspMaxSendQueue - frame;
  EXPECT_EQ(ErrorOf([&] { SendLspMessage(full, json{{"id", 1}, {"result", nullptr}}); }), "");
  EXPECT_EQ(full.queuedBytes, kLspMaxSendQueue);
  // The string alone is as long as the largest body, so its quotes and the other members push it
  // over. This limit has its own message, distinct from the queue's.
  EXPECT_EQ(ErrorOf([&] { SendLspMessage(queue, json{{"id", 1}, {"result", std::string(kLspMaxBody, 'a')}}); }),
            "LSP send limit exceeded");
}

TEST(FileUri, PosixTable) {
  struct Out {
    const char* path;
    const char* uri;
  } out[] = {
      {"/work/a b.cpp", "file:///work/a%20b.cpp"},
      {"/work/./src/../x#1.h", "file:///work/x%231.h"},
      {"/w/caf\xC3\xA9.h", "file:///w/caf%C3%A9.h"},
      {"/w//x%y+z@q?.h", "file:///w/x%25y%2Bz%40q%3F.h"},
      {"/a/b\\c", "file:///a/b%5Cc"},
  };
  // Dot segments and doubled slashes are resolved before encoding. Escapes use upper-case hex for
  // each UTF-8 byte, and a backslash is an ordinary file name character on POSIX, so it is escaped
  // and not turned into a slash.
  for (const Out& c : out) EXPECT_EQ(PathToFileUri(c.path), c.uri) << c.path;
  // A relative path is taken against the current directory, since a file URI must hold an absolute
  // one.
  EXPECT_EQ(PathToFileUri("rel.cpp"), PathToFileUri((std::filesystem::current_path() / "rel.cpp").string()));

  struct In {
    const char* uri;
    const char* result;  // a path, or the error
  } in[] = {
      {"file:///work/a%20b.cpp", "/work/a b.cpp"},
      {"file:///work/x%231.h", "/work/x#1.h"},
      {"file:///w/caf%c3%a9.h", "/w/caf\xC3\xA9.h"},
      {"file://localhost/usr/x.cpp", "/usr/x.cpp"},
      {"file:///usr/include/stdio.h", "/usr/include/stdio.h"},
      {"file:///a/./b/../c", "/a/c"},
      {"file://server/share/x.h", "File URI must be absolute"},
      {"FILE:///x.cpp", "Only file URIs are supported"},
      {"http://x/y", "Only file URIs are supported"},
      {"file:/", "Only file URIs are supported"},
      {"file:///x.cpp#L3", "URI query/fragment is unsupported"},
      {"file:///x.cpp?a", "URI query/fragment is unsupported"},
      {"file:///a%2", "Invalid URI escape"},
      {"file:///a%zz", "Invalid URI escape"},
      {"file://", "Invalid file URI"},
      {"file:///a%00b", "Invalid file URI"},
  };
  // The scheme is matched by case and needs both slashes, and the host may only be empty or
  // localhost. Hex digits may be lower case when decoding, and an escaped NUL is refused although
  // the escape itself is well formed.
  for (const In& c : in) {
    std::string got;
    const std::string error = ErrorOf([&] { got = FileUriToPath(c.uri); });
    EXPECT_EQ(error.empty() ? got : error, c.result) << c.uri;
  }
}

TEST(LspPosition, EdgeTable) {
  const std::string crlf = "a\r\nb";
  // Offsets are a 0, CR 1, LF 2, b 3, end 4. The CR counts as a column in this direction, so the
  // LF is at character 2; the way back ends the line at the CR and rejects that same column.
  EXPECT_EQ(OffsetToLspPosition(crlf, 2), (json{{"line", 0}, {"character", 2}}));
  EXPECT_EQ(OffsetToLspPosition(crlf, 0), (json{{"line", 0}, {"character", 0}}));
  EXPECT_EQ(OffsetToLspPosition(crlf, 4), (json{{"line", 1}, {"character", 1}}));
  // Line and character are taken as json so that rows can pass negative, floating and very large
  // numbers with their type intact. The result is the offset as text, or the error.
  auto at = [](const std::string& text, json line, json character) {
    std::string error;
    uint64_t offset = 0;
    error = ErrorOf([&] { offset = LspPositionToOffset(text, json{{"line", line}, {"character", character}}); });
    return error.empty() ? std::to_string(offset) : error;
  };
  EXPECT_EQ(at(crlf, 0, 1), "1");
  EXPECT_EQ(at(crlf, 0, 2), "LSP column exceeds line");
  EXPECT_EQ(at(crlf, 1, 0), "3");
  const std::string astral = "\xF0\x9F\x98\x80";
  // This character is 4 bytes in UTF-8 but two UTF-16 code units, and LSP characters are counted
  // in the latter here. Offsets 1 to 3 and character 1 therefore point inside it and are errors,
  // not rounded.
  EXPECT_EQ(OffsetToLspPosition(astral, 4), (json{{"line", 0}, {"character", 2}}));
  for (uint64_t inside : {1, 2, 3}) EXPECT_EQ(ErrorOf([&] { OffsetToLspPosition(astral, inside); }), "Position splits UTF-8 character");
  EXPECT_EQ(at(astral, 0, 1), "LSP position splits surrogate pair");
  EXPECT_EQ(at(astral, 0, 2), "4");
  EXPECT_EQ(at("abc", 1, 0), "LSP line exceeds document");
  EXPECT_EQ(at("abc\n", 1, 0), "4");
  // The literal is split because a hex escape would otherwise swallow the letter a as another
  // digit. These rows cover a stray continuation byte, a sequence cut short by the end of the
  // text, and a lead byte followed by plain letters.
  EXPECT_EQ(ErrorOf([] { OffsetToLspPosition("\x80" "a", 2); }), "Invalid UTF-8 position");
  EXPECT_EQ(ErrorOf([] { OffsetToLspPosition("a\xE2", 2); }), "Invalid UTF-8 position");
  EXPECT_EQ(ErrorOf([] { OffsetToLspPosition("\xE2" "ab", 3); }), "Invalid UTF-8 continuation");
  EXPECT_EQ(ErrorOf([] { OffsetToLspPosition("abc", 4); }), "Position exceeds document");
  // A floating value is refused even when it is whole.
  EXPECT_EQ(at("abc", 0, 2.0), "Invalid LSP position");
  EXPECT_EQ(at("abc", 0, -1), "Invalid LSP position");
  // 4294967296 is 2^32, one past what 32 bits hold, and is reported as overflow. 2^63 in the next
  // row no longer fits a signed 64-bit integer and counts as invalid, while 2^32 - 1 is a valid
  // number that is merely beyond the line.
  EXPECT_EQ(at("abc", 0, 4294967296ULL), "LSP position overflow");
  EXPECT_EQ(at("abc", 0, 9223372036854775808ULL), "Invalid LSP position");
  EXPECT_EQ(at("abc", 0, 4294967295ULL), "LSP column exceeds line");
  EXPECT_NE(ErrorOf([] { LspPositionToOffset("abc", json{{"line", 0}}); }), "");
  // The character is missing as well, yet the error is about the value, so the line is checked
  // first.
  EXPECT_EQ(ErrorOf([] { LspPositionToOffset("abc", json{{"line", -1}}); }), "Invalid LSP position");
}

TEST(LspPosition, OffsetsRoundTripOverRandomText) {
  const std::vector<std::string> pieces = {"a", "Z", " ", "\n", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\t"};
  // The fixed seed makes every run use the same texts, so a failure can be repeated from the
  // printed round and offset.
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::string text;
    // Holds offset 0 and the end of each appended piece, so no tested offset cuts a multi-byte
    // character, which would be an error and not a round trip.
    std::vector<uint64_t> boundaries = {0};
    for (int i = 0; i < 60; ++i) {
      text += pieces[random() % pieces.size()];
      boundaries.push_back(text.size());
    }
    for (uint64_t offset : boundaries) {
      const json position = OffsetToLspPosition(text, offset);
      const bool beforeCr = offset < text.size() && text[offset] == '\n' && offset > 0 && text[offset - 1] == '\r';
      // Resolving stops at a carriage return, so the offset between CR and LF has no position
      // of its own on the way back.
      if (beforeCr) continue;
      EXPECT_EQ(LspPositionToOffset(text, position), offset) << round << " " << offset;
    }
  }
}

}  // namespace
}  // namespace drelk
