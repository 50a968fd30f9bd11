#include "net/LibcurlCore.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace drelk {
namespace {

std::size_t Feed(TransferContext& ctx, std::string bytes) { return OnBodyData(bytes.data(), 1, bytes.size(), &ctx); }

TEST(LibcurlCoreTest, InitialisationRetriesAfterAFailure) {
  // Each test runs in a process of its own, so this is the first initialisation here.
  SetLibcurlInitFailuresForTesting(1);
  try {
    EnsureLibcurlInitialized();
    FAIL() << "the first initialisation should fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "libcurl initialization failed");
  }
  EXPECT_NO_THROW(EnsureLibcurlInitialized());
  EXPECT_EQ(LibcurlVersionText().rfind("libcurl/", 0), 0u) << LibcurlVersionText();
}

TEST(LibcurlCoreTest, BodyLimitsAndCancel) {
  std::atomic<bool> cancel{false};
  {
    TransferContext ctx;
    ctx.cancel = &cancel;
    ctx.body_limit = 65536;
    ctx.max_bytes = 10;
    EXPECT_EQ(Feed(ctx, "0123456789"), 10u);
    EXPECT_FALSE(ctx.max_exceeded);
    EXPECT_EQ(Feed(ctx, "x"), 0u);
    EXPECT_TRUE(ctx.max_exceeded);
    EXPECT_EQ(ctx.received, 10);
  }
  {
    TransferContext ctx;
    ctx.max_bytes = 10;
    ctx.body_limit = 65536;
    EXPECT_EQ(Feed(ctx, "0123456789a"), 0u);
    EXPECT_TRUE(ctx.max_exceeded);
  }
  {
    // Not strict: the body is cut and the transfer goes on.
    TransferContext ctx;
    ctx.body_limit = 4;
    EXPECT_EQ(Feed(ctx, "abc"), 3u);
    EXPECT_EQ(Feed(ctx, "defg"), 4u);
    EXPECT_EQ(ctx.body, "abcd");
    EXPECT_TRUE(ctx.body_overflow);
    EXPECT_EQ(ctx.received, 7);
  }
  {
    TransferContext ctx;
    ctx.body_limit = 4;
    ctx.strict = true;
    EXPECT_EQ(Feed(ctx, "abcd"), 4u);
    EXPECT_EQ(Feed(ctx, "e"), 0u);
    EXPECT_TRUE(ctx.body_overflow);
  }
  {
    TransferContext ctx;
    ctx.cancel = &cancel;
    ctx.body_limit = 10;
    int calls = 0;
    ctx.progress = [&](double, double, double, double) { ++calls; };
    EXPECT_EQ(OnTransferProgress(&ctx, 0, 0, 0, 0), 0);
    EXPECT_EQ(OnBeforeRequest(&ctx, nullptr, nullptr, 0, 0), CURL_PREREQFUNC_OK);
    cancel = true;
    EXPECT_EQ(Feed(ctx, "a"), 0u);
    EXPECT_EQ(OnTransferProgress(&ctx, 0, 0, 0, 0), 1);
    EXPECT_EQ(OnBeforeRequest(&ctx, nullptr, nullptr, 0, 0), CURL_PREREQFUNC_ABORT);
    EXPECT_TRUE(ctx.request_sent);
    EXPECT_EQ(calls, 1);
  }
}

TEST(LibcurlCoreTest, ProgressIncludesTheResumedBytesAndAThrowAborts) {
  TransferContext ctx;
  ctx.resume_offset = 100;
  double seen[4] = {};
  ctx.progress = [&](double a, double b, double c, double d) {
    seen[0] = a, seen[1] = b, seen[2] = c, seen[3] = d;
  };
  EXPECT_EQ(OnTransferProgress(&ctx, 0, 5, 7, 3), 0);
  EXPECT_EQ(seen[0], 105);
  EXPECT_EQ(seen[1], 0);  // the total stays unknown
  EXPECT_EQ(seen[2], 3);
  EXPECT_EQ(seen[3], 7);
  EXPECT_EQ(OnTransferProgress(&ctx, 50, 5, 0, 0), 0);
  EXPECT_EQ(seen[1], 150);
  ctx.progress = [](double, double, double, double) { throw std::runtime_error("boom"); };
  EXPECT_EQ(OnTransferProgress(&ctx, 0, 0, 0, 0), 1);
  EXPECT_TRUE(ctx.callback_failed);
}

TEST(LibcurlCoreTest, HeaderTextStopsAt64KiB) {
  TransferContext ctx;
  std::string block(65536, 'h');
  EXPECT_EQ(OnHeaderData(block.data(), 1, block.size(), &ctx), block.size());
  EXPECT_FALSE(ctx.response_started);  // the pre-request function never ran
  char one = 'x';
  EXPECT_EQ(OnHeaderData(&one, 1, 1, &ctx), 0u);
  EXPECT_EQ(ctx.headers.size(), 65536u);

  TransferContext sent;
  sent.request_sent = true;
  EXPECT_EQ(OnHeaderData(&one, 1, 0, &sent), 0u);
  EXPECT_FALSE(sent.response_started);
  EXPECT_EQ(OnHeaderData(&one, 1, 1, &sent), 1u);
  EXPECT_TRUE(sent.response_started);
}

TEST(LibcurlCoreTest, UploadReadAndSeek) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("0123456789", file);
  std::rewind(file);
  char buffer[16] = {};
  EXPECT_EQ(ReadUploadData(buffer, 1, 4, file), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(SeekUploadData(file, 8, SEEK_SET), CURL_SEEKFUNC_OK);
  EXPECT_EQ(ReadUploadData(buffer, 1, 16, file), 2u);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(ReadUploadData(buffer, 1, 16, file), 0u);
  EXPECT_EQ(SeekUploadData(file, -100, SEEK_SET), CURL_SEEKFUNC_FAIL);
  std::fclose(file);
}

TEST(LibcurlCoreTest, TextHelpers) {
  const std::pair<std::string, std::string> base64[] = {
      {"", ""}, {"abc", "YWJj"}, {std::string(1, '\0'), "AA=="}, {"ab", "YWI="}, {"\xff\xfe\xfd\xfc", "//79/A=="}};
  for (const auto& [in, out] : base64) EXPECT_EQ(EncodeBase64(in), out) << out;
  EXPECT_EQ(SanitizeUtf8("plain \xc3\xa9 text \xe2\x82\xac"), "plain \xc3\xa9 text \xe2\x82\xac");
  EXPECT_EQ(SanitizeUtf8("\xff"), "\xef\xbf\xbd");
  EXPECT_EQ(SanitizeUtf8("a\xc3"), "a\xef\xbf\xbd");
  EXPECT_EQ(SanitizeUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace drelk
