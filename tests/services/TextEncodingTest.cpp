/*
 * Pins down the text encoding service from both ends: which encoding ids exist, and how bytes
 * become UTF-8 text with LF breaks and go back again. Tables of cases fix the exact text, labels
 * and error messages, then loops with seeded random input check that whatever decodes or encodes
 * survives the return trip. Decoding without a requested encoding depends on the system ANSI code
 * page, which is state shared by the whole process, so those tests hold a ForcedAnsi while they
 * call the service. One test starts this same binary again as a child process to see how the real
 * locale sets that code page. Bytes are compared as hex strings so that a failure prints readably.
 */
#include "services/TextEncoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

using namespace std::string_literals;

// Gives "E9 41" for the bytes E9 and 41, and an empty string for empty input. The loop variable
// has to be unsigned: with a signed char, E9 would be negative and the shift would index before
// the digit table.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Forces the system ANSI code page for one test and restores the locale's afterwards.
class ForcedAnsi {
 public:
  // The override lasts as long as the object. Instances do not stack: the destructor passes 0
  // rather than the value found at construction, so an inner instance also ends the override of an
  // outer one.
  explicit ForcedAnsi(uint32_t codePage) { platform::SetSystemAnsiCodePageForTesting(codePage); }
  ~ForcedAnsi() { platform::SetSystemAnsiCodePageForTesting(0); }
};

TEST(TextEncodingCatalogue, SystemAnsiMarksItsRowOrIsAppended) {
  {
    // Each block closes before the next override starts, so the destructor's reset cannot wipe out
    // a newer setting. Code page 1252 already has a row, so the list stays at 12 entries and that
    // row's label gains the suffix. Code page 437 further down has no row and becomes a 13th entry
    // at index 12.
    ForcedAnsi ansi(1252);
    const auto list = ListEncodings();
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[6].id, "cp1252");
    EXPECT_EQ(list[6].label, "Windows-1252 (system ANSI)");
    EXPECT_EQ(list[0].label, "UTF-8");
    EXPECT_EQ(list[11].id, "iso-8859-1");
  }
  {
    ForcedAnsi ansi(65001);
    EXPECT_EQ(SystemAnsiEncodingId(), "utf-8");
    const auto list = ListEncodings();
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list[0].label, "UTF-8 (system ANSI)");
  }
  {
    ForcedAnsi ansi(437);
    const auto list = ListEncodings();
    ASSERT_EQ(list.size(), 13u);
    EXPECT_EQ(list[12].id, "cp437");
    EXPECT_EQ(list[12].label, "System ANSI (cp437)");
  }
  const std::vector<std::string> ids = {"utf-8",  "utf-8-bom", "utf-16le-bom", "utf-16be-bom",
                                        "utf-32le-bom", "utf-32be-bom", "cp1252", "cp949",
                                        "cp936",  "cp932",     "cp950",        "iso-8859-1"};
  // 20127 is not among the fixed rows, so it is appended after them. The loop therefore compares
  // just the first 12 ids, whose order must not depend on the system code page.
  ForcedAnsi ansi(20127);
  const auto list = ListEncodings();
  ASSERT_EQ(list.size(), 13u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(list[i].id, ids[i]);
  EXPECT_EQ(list[9].label, "Japanese (Shift JIS / CP932)");
  EXPECT_EQ(list[12].label, "System ANSI (cp20127)");
}

// Runs only inside the child started by the next test, which sets the locale variables.
TEST(SystemAnsiProbe, Report) {
  if (!std::getenv("DRELK_ANSI_PROBE")) GTEST_SKIP() << "helper for SystemAnsi.FollowsTheProcessLocale";
  // The marker and the newline are what the parent searches for, since gtest prints its own
  // progress lines to the same standard output.
  std::printf("ansi=%s\n", SystemAnsiEncodingId().c_str());
}

TEST(SystemAnsi, FollowsTheProcessLocale) {
  const std::string self = platform::ExecutablePath();
  ASSERT_FALSE(self.empty());
  // The filter limits the child to the one probe test, so the child does not start children of its
  // own. LC_ALL takes precedence over LC_CTYPE and LANG; those are blanked so that the locale
  // under test is the only one named.
  auto probe = [&](const std::string& locale) {
    test::ProgramResult r =
        test::RunProgram({self, "--gtest_filter=SystemAnsiProbe.Report"},
                         {{"DRELK_ANSI_PROBE", "1"}, {"LC_ALL", locale}, {"LC_CTYPE", ""}, {"LANG", ""}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto at = r.out.find("ansi=");
    // Skips the five characters of the marker and stops before the newline. For "ansi=cp20127\n"
    // at position 0 the newline is at 12, so the length is 12 - 0 - 5 = 7. Output without the
    // marker gives "(none)", which matches no expected id.
    return at == std::string::npos ? std::string("(none)") : r.out.substr(at + 5, r.out.find('\n', at) - at - 5);
  };
  EXPECT_EQ(probe("C.UTF-8"), "utf-8");
  EXPECT_EQ(probe("C"), "cp20127");
  EXPECT_EQ(probe("xx_NOWHERE.UTF-8"), "cp20127");  // an uninstalled locale leaves the C locale
}

// Several spellings can lead to one number, as with UTF-8 and utf8. Related names still stay
// apart: GB2312 gives 20936, not 936, and EUC-JP gives 20932, not 932. An unknown or empty name
// gives 0, and the reverse lookup signals an unknown number with a null pointer.
TEST(SystemAnsi, CharsetNamesMapThroughTheTable) {
  EXPECT_EQ(platform::CodePageForCharset("UTF-8"), 65001u);
  EXPECT_EQ(platform::CodePageForCharset("utf8"), 65001u);
  EXPECT_EQ(platform::CodePageForCharset("ANSI_X3.4-1968"), 20127u);
  EXPECT_EQ(platform::CodePageForCharset("ISO-8859-1"), 28591u);
  EXPECT_EQ(platform::CodePageForCharset("ISO-8859-15"), 28605u);
  EXPECT_EQ(platform::CodePageForCharset("EUC-JP"), 20932u);
  EXPECT_EQ(platform::CodePageForCharset("GB2312"), 20936u);
  EXPECT_EQ(platform::CodePageForCharset("GB18030"), 54936u);
  EXPECT_EQ(platform::CodePageForCharset("BIG5"), 950u);
  EXPECT_EQ(platform::CodePageForCharset("GEORGIAN-PS"), 0u);
  EXPECT_EQ(platform::CodePageForCharset(""), 0u);
  EXPECT_STREQ(platform::CodePageIconvName(932), "CP932");
  EXPECT_STREQ(platform::CodePageIconvName(28591), "ISO-8859-1");
  EXPECT_EQ(platform::CodePageIconvName(12345), nullptr);
}

TEST(TextEncodingIds, KnownEncodings) {
  ForcedAnsi ansi(1252);
  struct Case {
    const char* id;
    bool known;
  };
  // Ids must match exactly, including case and trailing spaces. A "cp" id needs digits alone and a
  // number the service supports: cp1 is well formed but still unknown. The -bom suffix goes once,
  // on Unicode ids, so cp1252-bom is refused. UTF-16 without a byte order is refused as well.
  const Case cases[] = {
      {"utf-8", true},       {"utf-8-bom", true},    {"utf-16le", true},     {"utf-16be", true},
      {"utf-32le", true},    {"utf-32be", true},     {"utf-16le-bom", true}, {"iso-8859-1", true},
      {"cp1252", true},      {"cp932", true},        {"cp437", true},        {"cp20127", true},
      {"cp65001", true},     {"cp28591", true},      {"UTF-8", false},       {"Cp1252", false},
      {"cp0", false},        {"cp65536", false},     {"cp123456", false},    {"cp1252-bom", false},
      {"cp", false},         {"cp12a", false},       {"cp-1", false},        {"cp1", false},
      {"utf-16", false},     {"utf-8-bom-bom", false}, {"iso-8859-2", false}, {"-bom", false},
      {"", false},           {"utf-16le-bom ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKnownEncoding(c.id), c.known) << c.id;
}

TEST(TextEncodingIds, SmallHelpers) {
  // The suffix is cut as plain text without asking whether the rest is a known id, hence "x". A
  // bare "-bom" stays whole, so stripping it does not leave an empty id.
  EXPECT_EQ(StripBomSuffix("utf-8-bom"), "utf-8");
  EXPECT_EQ(StripBomSuffix("x-bom"), "x");
  EXPECT_EQ(StripBomSuffix("-bom"), "-bom");
  EXPECT_EQ(StripBomSuffix("cp1252"), "cp1252");
  // "mixed" counts as a valid name because decoding reports it, although EncodeText refuses it as
  // a target.
  for (const char* name : {"lf", "crlf", "cr", "mixed"}) EXPECT_TRUE(IsLineEndingName(name)) << name;
  for (const char* name : {"LF", "", "crlf ", "none"}) EXPECT_FALSE(IsLineEndingName(name)) << name;

  // The UTF-32LE mark FF FE 00 00 starts with the UTF-16LE mark FF FE, so the longer one has to
  // win; with one zero missing, FF FE 00 is UTF-16LE again. The s suffix keeps the embedded zeros,
  // where a plain literal converted to a string would end at the first one.
  const std::pair<std::string, std::string> boms[] = {
      {"\xFF\xFE\x00\x00"s, "utf-32le"}, {"\x00\x00\xFE\xFF"s, "utf-32be"}, {"\xEF\xBB\xBFx"s, "utf-8"},
      {"\xFF\xFE\x00"s, "utf-16le"},     {"\xFE\xFF"s, "utf-16be"},         {"\xEF\xBB"s, ""},
      {"\x00\x00\xFE"s, ""},             {""s, ""},                         {"abc"s, ""}};
  for (const auto& [bytes, id] : boms) {
    EXPECT_EQ(DetectBom(bytes), id) << Hex(bytes);
    EXPECT_EQ(HasUnicodeBom(bytes), !id.empty()) << Hex(bytes);
  }
  // The lookup goes by the id without its suffix: utf-8 yields three bytes, while utf-8-bom yields
  // none, just like an encoding that has no mark.
  EXPECT_EQ(BomBytes("utf-16be"), "\xFE\xFF");
  EXPECT_EQ(BomBytes("utf-32be"), "\x00\x00\xFE\xFF"s);
  EXPECT_EQ(BomBytes("utf-8"), "\xEF\xBB\xBF");
  EXPECT_EQ(BomBytes("utf-8-bom"), "");
  EXPECT_EQ(BomBytes("cp1252"), "");
}

TEST(TextEncodingLineEndings, NormalizeAndName) {
  struct Case {
    std::string in, out, eol;
  };
  // CRLF counts as one break and a CR not followed by LF as another. So "a\r\r\n" holds a CR and
  // then a CRLF: two breaks of different kinds, reported as mixed. Text without breaks is reported
  // as lf.
  const Case cases[] = {
      {"", "", "lf"},
      {"no breaks", "no breaks", "lf"},
      {"a\nb\n", "a\nb\n", "lf"},
      {"a\r\nb\r\n", "a\nb\n", "crlf"},
      {"a\rb", "a\nb", "cr"},
      {"a\r", "a\n", "cr"},
      {"a\r\nb\nc", "a\nb\nc", "mixed"},
      {"a\r\r\n", "a\n\n", "mixed"},
      {"\r\n\r", "\n\n", "mixed"},
  };
  for (const auto& c : cases) {
    // The preset value shows that the name is written even when the input is empty or has no
    // breaks.
    std::string eol = "unset";
    EXPECT_EQ(NormalizeLineEndings(c.in, &eol), c.out) << Hex(c.in);
    EXPECT_EQ(eol, c.eol) << Hex(c.in);
    // The second parameter is optional, and leaving it out must not change the text.
    EXPECT_EQ(NormalizeLineEndings(c.in), c.out);
  }
}

struct DecodeCase {
  std::string bytes;
  std::string requested;
  uint32_t systemAnsi;
  std::string error;  // empty: success with the fields below
  std::string text = {};
  std::string encoding = "utf-8";
  std::string eol = "lf";
  // True in the rows where nothing identified the encoding: no request, no byte order mark, and
  // bytes that are not valid UTF-8.
  bool assumed = false;
  // Expected for unmarked ASCII bytes reported as utf-8. The same "abc" read as cp1252 leaves it
  // false, and so does a lone UTF-8 mark.
  bool ascii = false;
};

TEST(TextEncodingDecode, CaseTable) {
  // Without a request the rows show this order: byte order mark, strict UTF-8, system ANSI page,
  // then iso-8859-1. Byte 81 is undefined in 1252 and falls through to the last, but EE EF under
  // 932 is an error, because it decodes to something that would not be written back as the same
  // bytes. The reported id follows the actual bytes, so a utf-16le request on marked input returns
  // utf-16le-bom. Units D83D DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600. Some literals are
  // split because a hex escape would swallow a following A or a.
  const DecodeCase cases[] = {
      {""s, "", 1252, "", "", "utf-8", "lf", false, true},
      {"\xEF\xBB\xBF"s, "", 1252, "", "", "utf-8-bom", "lf", false, false},
      {"plain\n"s, "", 1252, "", "plain\n", "utf-8", "lf", false, true},
      {"caf\xC3\xA9"s, "", 1252, "", "caf\xC3\xA9", "utf-8", "lf", false, false},
      {"\xFF\xFEh\0i\0"s, "", 1252, "", "hi", "utf-16le-bom"},
      {"\xFE\xFF\0A"s, "", 1252, "", "A", "utf-16be-bom"},
      {"\xFF\xFE\0\0A\0\0\0"s, "", 1252, "", "A", "utf-32le-bom"},
      {"\xFF\xFE\0\0"s, "", 1252, "", "", "utf-32le-bom"},
      {"\0\0\xFE\xFF\0\0\0A"s, "", 1252, "", "A", "utf-32be-bom"},
      {"\xFF\xFE=\xD8\0\xDE"s, "", 1252, "", "\xF0\x9F\x98\x80", "utf-16le-bom"},
      // requests
      {"\xEF\xBB\xBFx"s, "cp1252", 1252, "BOM conflicts with the selected encoding"},
      {"\xFF\xFE\0\0"s, "utf-16le", 1252, "BOM conflicts with the selected encoding"},
      {"\xFF\xFEh\0"s, "utf-16le", 1252, "", "h", "utf-16le-bom"},
      {"\xFF\xFEh\0"s, "utf-16le-bom", 1252, "", "h", "utf-16le-bom"},
      {"h\0"s, "utf-16le-bom", 1252, "", "h", "utf-16le"},
      {"abc"s, "utf-8-bom", 1252, "", "abc", "utf-8", "lf", false, true},
      {"abc"s, "cp1252", 1252, "", "abc", "cp1252", "lf", false, false},
      {"abc"s, "UTF-8", 1252, "Unknown encoding"},
      {"abc"s, "cp1252-bom", 1252, "Unknown encoding"},
      // legacy bytes without a request
      {"caf\xE9"s, "", 1252, "", "caf\xC3\xA9", "cp1252", "lf", true},
      {"\x80"s, "", 1252, "", "\xE2\x82\xAC", "cp1252", "lf", true},
      {"\xC0\x80"s, "", 1252, "", "\xC3\x80\xE2\x82\xAC", "cp1252", "lf", true},
      {"\x81"s, "", 1252, "", "\xC2\x81", "iso-8859-1", "lf", true},  // undefined in 1252
      {"caf\xE9"s, "", 65001, "", "caf\xC3\xA9", "iso-8859-1", "lf", true},
      {"caf\xE9"s, "", 20127, "", "caf\xC3\xA9", "iso-8859-1", "lf", true},
      {"\x93\xFA\x96\x7B"s, "", 932, "", "\xE6\x97\xA5\xE6\x9C\xAC", "cp932", "lf", true},
      {"\xEE\xEF"s, "", 932, "Selected decoding cannot preserve these bytes exactly"},
      // the same bytes with a request: nothing is absorbed
      {"caf\xE9"s, "utf-8", 1252, "Incomplete UTF-8 byte sequence"},
      {"\xE9xy"s, "utf-8", 1252, "Invalid UTF-8 continuation"},
      {"\x80"s, "utf-8", 1252, "Invalid UTF-8 byte sequence"},
      {"\xC0\x80"s, "utf-8", 1252, "Invalid UTF-8 byte sequence"},
      {"\xE0\x80\x80"s, "utf-8", 1252, "Invalid Unicode character"},
      {"\xED\xA0\x80"s, "utf-8", 1252, "Invalid Unicode character"},
      {"\xF4\x90\x80\x80"s, "utf-8", 1252, "Invalid Unicode character"},
      {"\xF5\x80\x80\x80"s, "utf-8", 1252, "Invalid UTF-8 byte sequence"},
      {"\xED\xA0\x80"s, "cp65001", 1252, "Bytes are invalid for the selected encoding"},
      {"\x81"s, "cp1252", 1252, "Bytes are invalid for the selected encoding"},
      {"\xEE\xEF"s, "cp932", 1252, "Selected decoding cannot preserve these bytes exactly"},
      {"\x87\x90"s, "cp932", 1252, "Selected decoding cannot preserve these bytes exactly"},
      {"\x82"s, "cp932", 1252, "Bytes are invalid for the selected encoding"},
      {"\xE9"s, "cp20127", 1252, "Bytes are invalid for the selected encoding"},
      {"\xE9\xFF"s, "iso-8859-1", 1252, "", "\xC3\xA9\xC3\xBF", "iso-8859-1"},
      // Unicode units
      {"\xFF\xFE\x41"s, "", 1252, "Incomplete UTF-16/UTF-32 code unit"},
      {"A\0\0"s, "utf-32le", 1252, "Incomplete UTF-16/UTF-32 code unit"},
      {"\xFF\xFE=\xD8"s, "", 1252, "Incomplete UTF-16 surrogate pair"},
      {"\xFF\xFE=\xD8" "A\0"s, "", 1252, "Invalid UTF-16 surrogate pair"},
      {"\xFF\xFE\0\xDC"s, "", 1252, "Invalid Unicode character"},
      {"\0\0\x11\0"s, "utf-32le", 1252, "Invalid Unicode character"},
      {"\0\x11\0\0"s, "utf-32le", 1252, "", "\xE1\x84\x80", "utf-32le"},
      {"\0\0\xD8\0"s, "utf-32be", 1252, "Invalid Unicode character"},
      // line endings and NUL
      {"a\r\nb\nc"s, "", 1252, "", "a\nb\nc", "utf-8", "mixed", false, true},
      {"a\r"s, "", 1252, "", "a\n", "utf-8", "cr", false, true},
      {"a\r\nb\r\n"s, "", 1252, "", "a\nb\n", "utf-8", "crlf", false, true},
      {"\xFF\xFE" "a\0\r\0\n\0"s, "", 1252, "", "a\n", "utf-16le-bom", "crlf"},
      {"a\0b"s, "", 1252, "File contains NUL characters; use the hex editor"},
      {"a\0b"s, "cp1252", 1252, "File contains NUL characters; use the hex editor"},
      {"\xFF\xFE\0\0"s "\0\0\0\0"s, "", 1252, "File contains NUL characters; use the hex editor"},
  };
  for (const auto& c : cases) {
    // Built afresh for each row and destroyed at the end of the iteration, also when the loop
    // continues early, so no row sees the code page of another.
    ForcedAnsi ansi(c.systemAnsi);
    const DecodedText r = DecodeText(c.bytes, c.requested);
    SCOPED_TRACE(Hex(c.bytes) + " requested '" + c.requested + "' ansi " + std::to_string(c.systemAnsi));
    EXPECT_EQ(r.error, c.error);
    // A failing row promises nothing here beyond its message, so the other fields are not
    // compared.
    if (!c.error.empty()) continue;
    EXPECT_EQ(Hex(r.text), Hex(c.text));
    EXPECT_EQ(r.encoding, c.encoding);
    EXPECT_EQ(r.eol, c.eol);
    EXPECT_EQ(r.assumed, c.assumed);
    EXPECT_EQ(r.ascii_only, c.ascii);
  }
}

struct EncodeCase {
  std::string text, id, eol;
  // Holds the expected bytes when ok is true and the expected message otherwise.
  std::string bytesOrError;
  bool ok;
};

TEST(TextEncodingEncode, CaseTable) {
  ForcedAnsi ansi(1252);
  const char* kMixed = "Choose LF, CRLF or CR before saving edits to a file with mixed line endings";
  const char* kCannot = "Some characters cannot be represented in the selected encoding; use UTF-8";
  // The rows also fix the order of the checks: an unknown id is reported before a bad line ending,
  // and a NUL before malformed UTF-8. Breaks in the input are first reduced to LF and then
  // expanded, so "a\r\nb\rc" saved as lf becomes "a\nb\nc". Empty text still gets its mark when
  // the id asks for one. Malformed UTF-8 is refused whatever the target, even utf-8 itself.
  const EncodeCase cases[] = {
      {"A", "utf-16be-bom", "lf", "\xFE\xFF\0A"s, true},
      {"A", "utf-32le-bom", "lf", "\xFF\xFE\0\0A\0\0\0"s, true},
      {"\xF0\x9F\x98\x80", "utf-16le", "lf", "\x3D\xD8\x00\xDE"s, true},
      {"\xF0\x9F\x98\x80", "utf-16be", "lf", "\xD8\x3D\xDE\x00"s, true},
      {"\xF0\x9F\x98\x80", "utf-32be", "lf", "\x00\x01\xF6\x00"s, true},
      {"\xF0\x9F\x98\x80", "utf-32le", "lf", "\x00\xF6\x01\x00"s, true},
      {"\xC3\xA9", "utf-8-bom", "lf", "\xEF\xBB\xBF\xC3\xA9", true},
      {"a\nb", "cp1252", "crlf", "a\r\nb", true},  // line breaks go through the code page too
      {"a\nb", "cp932", "cr", "a\rb", true},
      {"a\r\nb\rc", "utf-8", "lf", "a\nb\nc", true},
      {"a\nb", "utf-16le", "crlf", "a\0\r\0\n\0b\0"s, true},
      {"\xE2\x82\xAC", "cp1252", "lf", "\x80", true},
      {"\xC3\xA9", "iso-8859-1", "lf", "\xE9", true},
      {"", "cp1252", "lf", "", true},
      {"", "utf-16le-bom", "lf", "\xFF\xFE", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "cp932", "lf", "\x93\xFA\x96\x7B", true},
      {"\xE4\xB8\xAD", "cp1252", "lf", kCannot, false},
      {"\xED\x95\x9C", "cp932", "lf", kCannot, false},
      {"\xC3\xA9", "cp20127", "lf", kCannot, false},
      {"a", "utf-8", "mixed", kMixed, false},
      {"a", "utf-8", "LF", kMixed, false},
      {"a", "utf-8", "", kMixed, false},
      {"a", "bogus", "mixed", "Unknown encoding", false},
      {"a", "UTF-8", "lf", "Unknown encoding", false},
      {"a\0\xC0"s, "utf-8", "lf", "Text contains NUL characters", false},
      {"\xC0\x80", "utf-8", "lf", "Invalid UTF-8 byte sequence", false},
      {"\xED\xA0\x80", "utf-16le", "lf", "Invalid Unicode character", false},
      {"ab\xE4\xB8", "cp936", "lf", "Incomplete UTF-8 byte sequence", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text) + " as " + c.id + " " + c.eol);
    // Both outputs start with leftovers to prove that each call overwrites them: success must
    // clear the error, and failure must clear the bytes so that no partial result remains.
    std::string bytes = "stale", error = "stale";
    EXPECT_EQ(EncodeText(c.text, c.id, c.eol, bytes, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(Hex(bytes), Hex(c.bytesOrError));
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, c.bytesOrError);
      EXPECT_EQ(bytes, "");
    }
  }
}

TEST(TextEncodingCjk, RealSamplesRoundTrip) {
  struct Sample {
    uint32_t codePage;
    std::string text;
    std::string prefix;  // the known bytes of the first two characters
  };
  // The literals have to reach the program as UTF-8, since the decoded text is compared with them
  // byte for byte.
  const Sample samples[] = {
      {932, "日本語のテキストです。\n半角ｶﾀｶﾅ、①②③、髙橋、ＡＢＣ\n", "\x93\xFA\x96\x7B"},
      {936, "中文文本，简体字。\n欧元€，《书名》\n", "\xD6\xD0\xCE\xC4"},
      {949, "한국어 텍스트입니다.\n똠방각하, 가나다\n", "\xC7\xD1\xB1\xB9"},
      {950, "中文，繁體字。\n臺灣、香港\n", "\xA4\xA4\xA4\xE5"},
  };
  for (const auto& s : samples) {
    const std::string id = "cp" + std::to_string(s.codePage);
    SCOPED_TRACE(id);
    for (const char* eol : {"lf", "crlf"}) {
      std::string bytes, error;
      ASSERT_TRUE(EncodeText(s.text, id, eol, bytes, error)) << error;
      // Two double-byte characters make four bytes. Checking them against known values matters
      // because a wrong but symmetrical mapping would still pass the round trip.
      EXPECT_EQ(Hex(bytes.substr(0, 4)), Hex(s.prefix));
      const DecodedText requested = DecodeText(bytes, id);
      ASSERT_EQ(requested.error, "");
      EXPECT_EQ(requested.text, s.text);
      EXPECT_EQ(requested.encoding, id);
      EXPECT_EQ(requested.eol, eol);

      // Set after the decoding by explicit id, so that this second pass is the one that has to
      // find the same code page by guessing, and must say so through assumed.
      ForcedAnsi ansi(s.codePage);
      const DecodedText guessed = DecodeText(bytes);
      ASSERT_EQ(guessed.error, "");
      EXPECT_EQ(guessed.text, s.text);
      EXPECT_EQ(guessed.encoding, id);
      EXPECT_TRUE(guessed.assumed);
    }
  }
}

// Random bytes either decode to text that encodes back to exactly those bytes, or fail with
// one of the decoder's own messages.
TEST(TextEncodingProperty, RandomBytesFailOrRoundTrip) {
  // "Unknown encoding" is left out because the requests below are valid ids; seeing it would be a
  // failure.
  const std::set<std::string> allowed = {
      "BOM conflicts with the selected encoding", "Invalid UTF-8 byte sequence", "Incomplete UTF-8 byte sequence",
      "Invalid UTF-8 continuation", "Invalid Unicode character", "Incomplete UTF-16/UTF-32 code unit",
      "Incomplete UTF-16 surrogate pair", "Invalid UTF-16 surrogate pair",
      "Bytes are invalid for the selected encoding",
      "Selected decoding cannot preserve these bytes exactly", "File contains NUL characters; use the hex editor"};
  const std::vector<std::string> requests = {"",         "utf-8",    "utf-8-bom", "utf-16le", "utf-16be",
                                             "utf-32le", "utf-32be", "cp1252",    "cp932",    "cp936",
                                             "cp949",    "cp950",    "cp437",     "cp20127",  "iso-8859-1"};
  // A fixed seed with plain remainders repeats the same inputs on every run. The standard
  // distribution classes may give different values from one library to another.
  std::mt19937 rng(20240611);
  auto randomBytes = [&](const std::string& request) {
    std::string bytes;
    const int length = static_cast<int>(rng() % 24);
    // UTF-16/32 requests get mostly small code units so that some of them decode.
    const bool units = request.rfind("utf-16", 0) == 0 || request.rfind("utf-32", 0) == 0;
    // In little endian the high byte of a 16-bit unit sits at odd positions, in big endian at even
    // ones.
    const int highByteParity = request.find("le") != std::string::npos ? 1 : 0;
    // About one input in eight starts with a mark, picked without regard to the request, so both
    // matching and conflicting marks turn up.
    if (rng() % 8 == 0) {
      static const std::string marks[] = {"\xEF\xBB\xBF"s, "\xFF\xFE"s, "\xFE\xFF"s, "\xFF\xFE\0\0"s, "\0\0\xFE\xFF"s};
      bytes = marks[rng() % 5];
    }
    for (int i = 0; i < length; ++i) {
      const unsigned pick = rng() % 100;
      unsigned char b;
      // High bytes are 0 in 70 percent of draws, below 0x20 in 20 percent, and a surrogate lead or
      // trail (D8 to DF) in 10 percent. The other branches give 35 percent letters, 7 percent each
      // of CR and LF, 1 percent NUL and 50 percent bytes from 0x80 up. NUL is kept rare because a
      // single one makes the whole decode fail.
      if (units && i % 2 == highByteParity) b = pick < 70 ? 0 : pick < 90 ? rng() % 0x20 : 0xD8 + rng() % 8;
      else if (pick < 35) b = static_cast<unsigned char>('a' + rng() % 26);
      else if (pick < 42) b = '\r';
      else if (pick < 49) b = '\n';
      else if (pick < 50) b = 0;
      else b = static_cast<unsigned char>(0x80 + rng() % 0x80);
      bytes += static_cast<char>(b);
    }
    return bytes;
  };
  // The system page matters for the empty request: a single-byte page, a double-byte page, and
  // UTF-8, where invalid bytes end up as iso-8859-1.
  for (uint32_t systemAnsi : {1252u, 932u, 65001u}) {
    ForcedAnsi ansi(systemAnsi);
    for (const auto& request : requests) {
      int roundTrips = 0;
      for (int n = 0; n < 1500; ++n) {
        const std::string bytes = randomBytes(request);
        const DecodedText r = DecodeText(bytes, request);
        SCOPED_TRACE(Hex(bytes) + " requested '" + request + "'");
        if (!r.error.empty()) {
          EXPECT_TRUE(allowed.count(r.error)) << r.error;
          continue;
        }
        if (r.eol == "mixed") continue;  // a mixed file cannot be written back as it was
        std::string again, error;
        // Encodes with the reported id, not the requested one. A utf-16le request on marked input
        // reports utf-16le-bom, and writing it back as utf-16le would lose the two mark bytes.
        ASSERT_TRUE(EncodeText(r.text, r.encoding, r.eol, again, error)) << error << " as " << r.encoding;
        ASSERT_EQ(Hex(again), Hex(bytes)) << r.encoding;
        ++roundTrips;
      }
      // A decoder that failed on everything with permitted messages would pass the checks above,
      // so a minimum number of successes is required as well.
      EXPECT_GT(roundTrips, 20) << "request '" << request << "' ansi " << systemAnsi;
    }
  }
}

// Random text either encodes to bytes that decode to exactly that text, or fails as a whole.
TEST(TextEncodingProperty, RandomTextFailsOrRoundTrips) {
  // The ranges leave out surrogates, NUL, CR and LF. Saving with lf therefore changes nothing in
  // the text, and the comparison after decoding can be exact.
  const std::pair<char32_t, char32_t> ranges[] = {{0x20, 0x7E},     {0xA0, 0x2FF},    {0x2000, 0x27FF},
                                                  {0x3000, 0x33FF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3},
                                                  {0xE000, 0xE0FF}, {0xF900, 0xFFEF}};
  std::mt19937 rng(7);
  for (const char* id : {"cp1252", "cp932", "cp936", "cp949", "cp950", "cp437", "cp1251", "cp20127"}) {
    int encoded = 0;
    for (int n = 0; n < 4000; ++n) {
      std::string text;
      const int length = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < length; ++i) {
        const auto& [lo, hi] = ranges[rng() % std::size(ranges)];
        // The + 1 makes the upper bound reachable: 0x20 to 0x7E gives 95 possible values.
        const char32_t cp = lo + rng() % (hi - lo + 1);
        // The UTF-8 comes from the UTF-32 decoder, so the test needs no encoder of its own.
        const std::string raw = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                                 static_cast<char>(cp >> 16), '\0'};
        // U+4E2D becomes the bytes 2D 4E 00 00 and comes back as E4 B8 AD. The ranges end below
        // 0x10000, so the third byte is 0 here.
        const DecodedText d = DecodeText(raw, "utf-32le");
        // A refused code point is left out, and U+FEFF is taken for the byte order mark and adds
        // nothing, so the text can be shorter than length or even empty.
        if (d.error.empty()) text += d.text;
      }
      std::string bytes, error;
      if (!EncodeText(text, id, "lf", bytes, error)) {
        // The text is valid UTF-8 and the id and line ending are valid too, which leaves an
        // unrepresentable character as the one acceptable reason to fail.
        EXPECT_EQ(error, "Some characters cannot be represented in the selected encoding; use UTF-8") << id;
        continue;
      }
      const DecodedText back = DecodeText(bytes, id);
      ASSERT_EQ(back.error, "") << id << " " << Hex(text);
      ASSERT_EQ(Hex(back.text), Hex(text)) << id << " wrote " << Hex(bytes);
      ++encoded;
    }
    // The bound has to suit the narrowest page. For cp20127 every character must come from the
    // first of eight ranges, which gives roughly 4000 / 3 * (1/8 + 1/64 + 1/512), or about 190
    // successes.
    EXPECT_GT(encoded, 100) << id;
  }
}

TEST(TextEncodingProperty, LegacyCodePagesNeverSubstitute) {
  // Characters outside a code page fail as a whole; nothing is replaced by '?' or a look-alike.
  const std::pair<std::string, std::string> cases[] = {
      {"cp1252", "x\xE2\x88\x9Ey"},   // infinity: best fit would give "8"
      {"cp1252", "\xC5\x81"},         // L with stroke: best fit would give "L"
      {"cp932", "\xE3\x80\x9C"},      // wave dash: best fit would give the fullwidth tilde
      {"cp20127", "\xC3\xA9"},        // e acute: transliteration would give "e" or "?"
      {"cp936", "\xEF\xBF\xBD"},      // the replacement character itself
      {"cp932", "\xE2\x80\x96"},      // double vertical line: iconv writes the bytes of U+2225
      {"cp932", "\xE2\x88\x92"},      // minus sign: iconv writes the bytes of U+FF0D
      {"cp932", "\xC2\xA2"},          // cent sign: iconv writes the bytes of U+FFE0
  };
  // A converter that reports success is not enough for the cp932 rows: bytes written for U+2212
  // read back as U+FF0D, a different character. Such text must be refused just like text the
  // converter rejects itself, and one bad character, as in the first row, fails its valid
  // neighbours with it.
  for (const auto& [id, text] : cases) {
    std::string bytes, error;
    EXPECT_FALSE(EncodeText(text, id, "lf", bytes, error)) << id << " " << Hex(bytes);
    EXPECT_EQ(error, "Some characters cannot be represented in the selected encoding; use UTF-8");
  }
}

}  // namespace
}  // namespace drelk
