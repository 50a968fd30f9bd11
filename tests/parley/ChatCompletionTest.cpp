/*
 * Runs PostChatCompletion against a local scripted provider and compares the returned JSON, or the
 * text of the exception, with what each queued answer should give. Answers are queued before the
 * call that consumes them, and the provider's request list and the proxy's connection count show
 * what really left the process. Route builds the hooks that send one and the same check over the
 * built-in path or a hooked transport, and carries the cancel flag. ReadTokenCount is tested at
 * the end without any network.
 */
#include "ChatCompletion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "ErrorText.h"
#include "FakeProvider.h"
#include "Protocol.h"
#include "net/ProviderTransport.h"
#include "support/HttpsPeer.h"

namespace parley {
namespace {

using nlohmann::json;
using test::ErrorText;
using test::FakeProvider;
using test::ForwardProxy;
using test::ProviderAnswer;
using Clock = std::chrono::steady_clock;

// The content is non-ASCII so that the recorded body shows how UTF-8 is sent. The literal is split
// before "e" because a \x escape swallows every hex digit that follows, and e is one.
const json kBody = {{"model", "m-1"},
                    {"messages", json::array({{{"role", "user"}, {"content", "Gr\xC3\xBC\xC3\x9F" "e"}}})},
                    {"max_tokens", 256},
                    {"stream", false}};

// The message of whatever the exchange throws: parley::Error, a transport's runtime error or
// the JSON library's.
std::string AnyError(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  // Returned when nothing was thrown, so a call that wrongly succeeds fails the comparison.
  return "(no failure)";
}

std::string FormatHttpError(int status, const std::string& body, const std::string& headers, const std::string& key,
                            std::uint64_t request_bytes) {
  return drelk::ProviderErrorMessage(status, body, headers, key, request_bytes);
}

// The three ways a request leaves: the built-in path, a transport hook through a proxy, and
// a transport hook going direct.
enum class Path { kDefault, kProxy, kDirect };
const char* Name(Path path) { return path == Path::kDefault ? "default" : path == Path::kProxy ? "proxy" : "direct"; }

// The hooks capture this and the address of cancelled, so a Route must stay in place and outlive
// the call that uses it; the atomic member already rules out copying. The flag is atomic because
// another thread sets it during a request.
struct Route {
  std::atomic<bool> cancelled{false};
  AgentHooks hooks;
  Route(Path path, const std::string& proxy, bool formatter = true, std::int32_t timeout = 30) {
    hooks.is_cancelled = [this] { return cancelled.load(); };
    if (formatter) hooks.format_http_error = FormatHttpError;
    // Without a transport hook, PostChatCompletion takes its built-in path.
    if (path == Path::kDefault) return;
    // An empty proxy text is what makes the transport go direct.
    const std::string via = path == Path::kProxy ? proxy : "";
    // via and timeout are captured by value since the constructor's arguments are gone by the time
    // the hook runs.
    hooks.transport = [this, via, timeout](const std::string& url, const std::string& key, const std::string& body) {
      return drelk::ProviderTransport(url, key, body, via, &cancelled, timeout);
    };
  }
};

TEST(parley_exchange, RequestMatchesTheGoldenFile) {
  FakeProvider fp;
  fp.Queue({});
  // The query with its %20 is there so that the golden file notices any re-encoding of the target.
  const json reply = PostChatCompletion(fp.url("/v1/chat/completions?tenant=a&x=%20"), "sk-test", kBody, {}, 30);
  EXPECT_EQ(reply["choices"][0]["message"]["content"], "hi");
  ASSERT_EQ(fp.requests().size(), 1u);
  const test::ProviderRequest seen = fp.requests()[0];
  // The layout and order of these lines are the golden file's format; changing either side means
  // changing both.
  const std::string recorded = seen.method + " " + seen.target + "\nContent-Type: " + seen.content_type +
                               "\nAuthorization: " + seen.authorization + "\nUser-Agent: " + seen.user_agent +
                               "\n\n" + seen.body + "\n";
  // Binary mode keeps line endings as they are, so the comparison is byte for byte.
  std::ifstream in(std::string(DRELK_TEST_FIXTURES) + "/parley/golden/chat_request.txt", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(recorded, golden.str());
}

TEST(parley_exchange, StatusesOnTheDefaultPath) {
  FakeProvider fp;
  const std::string url = fp.url("/v1/chat/completions");
  // A key that would end its header line fails before any connection.
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(url, "sk\n1", kBody, {}, 30); }), "Invalid API key");
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(url, "sk\r1", kBody, {}, 30); }), "Invalid API key");
  // The byte 0xff occurs in no valid UTF-8 text, so this key is refused by the encoding check,
  // with a different message from the line breaks.
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(url, "sk\xff", kBody, {}, 30); }), "Invalid UTF-8 path or URL");
  EXPECT_TRUE(fp.requests().empty());

  AgentHooks formatter;
  std::string formatted_body, formatted_key;
  std::uint64_t formatted_bytes = 0;
  // Records what the hook receives before passing it on, so the arguments can be checked as well
  // as the final text.
  formatter.format_http_error = [&](int status, const std::string& body, const std::string& headers,
                                    const std::string& key, std::uint64_t bytes) {
    formatted_body = body;
    formatted_key = key;
    formatted_bytes = bytes;
    return FormatHttpError(status, body, headers, key, bytes);
  };
  // The redirect points at a live address on the same provider, so following it would show up as
  // an additional request.
  fp.Queue({301, "moved", {{"Location", fp.url("/elsewhere")}}, false});
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(url, "k", kBody, {}, 30); }), "Provider HTTP 301");
  fp.Queue({401, R"({"error":{"message":"bad key"}})", {}, false});
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(url, "k", kBody, formatter, 30); }),
            "API authentication rejected (HTTP 401). Check your provider API key or renew your login and retry");
  fp.Queue({500, R"({"error":{"type":"server","message":"boom"}})", {{"x-request-id", "r-7"}}, false});
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(url, "k", kBody, {}, 30); }), "Provider HTTP 500");
  // The same answer is queued a second time: without the formatter only the status is reported,
  // with it the type, message and request id appear too.
  fp.Queue({500, R"({"error":{"type":"server","message":"boom"}})", {{"x-request-id", "r-7"}}, false});
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(url, "k", kBody, formatter, 30); }),
            "Provider HTTP 500 | type=server | message=boom | x-request-id=r-7 ");  // the CR as a space
  EXPECT_EQ(formatted_body, R"({"error":{"type":"server","message":"boom"}})");
  EXPECT_EQ(formatted_key, "k");
  // The size handed over is that of the compact JSON actually sent, not of the response.
  EXPECT_EQ(formatted_bytes, WriteCompactJson(kBody).size());
  // The expected text has two spaces after "retry-after=3": one stands for the header's CR, the
  // other belongs to the separator.
  fp.Queue({429, "{}", {{"retry-after", "3"}}, false});
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(url, "k", kBody, formatter, 30); }),
            "Provider HTTP 429 | retry-after=3  | request_bytes=" + std::to_string(WriteCompactJson(kBody).size()));
  // No redirect was followed: one request per answer.
  EXPECT_EQ(fp.requests().size(), 5u);
}

TEST(parley_exchange, Envelope) {
  FakeProvider fp;
  ForwardProxy px;
  const std::string url = fp.url("/v1/chat/completions");
  // Only an object with success true and a data member is unwrapped. With success false, or
  // without data, the whole reply comes back unchanged, and an array is left alone even if its
  // element looks like an envelope. A success that is not a boolean raises the JSON library's
  // error.
  const struct {
    const char* what;
    std::string reply;
    json expected;  // null: the JSON library's type error
  } cases[] = {
      {"success with data", R"({"success":true,"data":{"choices":[1]}})", json{{"choices", {1}}}},
      {"success false", R"({"success":false,"data":{"choices":[1]}})",
       json{{"success", false}, {"data", {{"choices", {1}}}}}},
      {"success without data", R"({"success":true,"choices":[2]})", json{{"success", true}, {"choices", {2}}}},
      {"no envelope", R"({"choices":[3]})", json{{"choices", {3}}}},
      {"not an object", R"([{"success":true,"data":1}])", json::array({{{"success", true}, {"data", 1}}})},
      {"success as a text", R"({"success":"yes","data":{}})", nullptr},
  };
  for (Path path : {Path::kDefault, Path::kProxy}) {
    for (const auto& c : cases) {
      Route route(path, px.url());
      fp.Queue({200, c.reply, {}, false});
      if (c.expected.is_null()) {
        EXPECT_THROW(PostChatCompletion(url, "k", kBody, route.hooks, 30), json::type_error) << c.what;
      } else {
        EXPECT_EQ(PostChatCompletion(url, "k", kBody, route.hooks, 30), c.expected) << c.what << " " << Name(path);
      }
    }
  }
  // Six cases on two paths give 12 provider requests, of which just the 6 hooked ones went through
  // the proxy. This proves that the paths really differ.
  EXPECT_EQ(px.connections(), int(std::size(cases)));
  EXPECT_EQ(fp.requests().size(), 2 * std::size(cases));
}

TEST(parley_exchange, BodiesThatAreNoJsonAndTheBodyBound) {
  FakeProvider fp;
  const std::string url = fp.url("/v1/chat/completions");
  // Status 200 does not excuse an unreadable body: both the empty one and the HTML page surface as
  // the JSON parser's own exception.
  for (const char* body : {"", "<html><body>Bad gateway</body></html>"}) {
    fp.Queue({200, body, {}, false});
    EXPECT_THROW(PostChatCompletion(url, "k", kBody, {}, 30), json::parse_error) << body;
  }
  // The two quotes count: 4194302 + 2 is 4194304 bytes, exactly 4 MiB, and is accepted. One more
  // letter makes 4194305 and is refused.
  fp.Queue({200, "\"" + std::string(4194302, 'a') + "\"", {}, false});
  EXPECT_EQ(PostChatCompletion(url, "k", kBody, {}, 30).get<std::string>().size(), 4194302u);
  fp.Queue({200, "\"" + std::string(4194303, 'a') + "\"", {}, false});
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(url, "k", kBody, {}, 30); }), "Provider response size limit exceeded");
}

TEST(parley_exchange, CancelDuringAStallOnEveryPath) {
  for (Path path : {Path::kDefault, Path::kProxy, Path::kDirect}) {
    FakeProvider fp;
    ForwardProxy px;
    fp.Queue({200, "", {}, true});
    Route route(path, px.url());
    // The pause lets the request reach the stalled provider first, so the cancel hits a transfer
    // in progress.
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      route.cancelled = true;
    });
    const auto start = Clock::now();
    EXPECT_EQ(AnyError([&] { PostChatCompletion(fp.url("/v1/chat/completions"), "k", kBody, route.hooks, 30); }),
              "Request cancelled")
        << Name(path);
    // Measured before the join, so only the exchange itself is timed. The join has to come before
    // the end of the loop body, where the route the thread writes to is destroyed.
    const auto elapsed = Clock::now() - start;
    canceller.join();
    // 300 ms until the cancel plus 2 s to notice it, far below the 30 s time-out that would
    // otherwise end the stall.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2300)) << Name(path);
    EXPECT_EQ(fp.requests().size(), 1u) << Name(path);
    if (path == Path::kProxy) {
      EXPECT_EQ(px.connections(), 1);
    }
  }
  // Cancelled before the request: nothing is sent.
  FakeProvider fp;
  Route route(Path::kDefault, "");
  route.cancelled = true;
  EXPECT_EQ(ErrorText([&] { PostChatCompletion(fp.url("/"), "k", kBody, route.hooks, 30); }), "Request cancelled");
  EXPECT_TRUE(fp.requests().empty());
}

TEST(parley_exchange, CertificateOfTheHttpsPeerFailsVerification) {
  drelk::test::HttpsPeer peer;
  ASSERT_TRUE(peer.ready()) << peer.failure();
  const std::string message =
      ErrorText([&] { PostChatCompletion(peer.url("/v1/chat/completions"), "k", kBody, {}, 30); });
  // Code 60 is libcurl's failure to verify the peer's certificate. Checking for the code keeps a
  // refused connection from passing as a rejected certificate.
  EXPECT_NE(message.find("failed (curl 60)"), std::string::npos) << message;
}

TEST(parley_exchange, TheKeyIsInNoErrorText) {
  const std::string sentinel = "sk-SENTINEL-4242";
  FakeProvider fp;
  ForwardProxy px;
  const std::string url = fp.url("/v1/chat/completions");
  for (Path path : {Path::kDefault, Path::kProxy, Path::kDirect}) {
    for (bool formatter : {true, false}) {
      for (int status : {401, 500, 429}) {
        Route route(path, px.url(), formatter);
        // The key is planted in the error type, the message and both headers, so echoing any of
        // them unmasked would reveal it.
        fp.Queue({status,
                  R"({"error":{"type":")" + sentinel + R"(","message":"key )" + sentinel + R"( refused"}})",
                  {{"x-request-id", sentinel}, {"retry-after", "1 " + sentinel}},
                  false});
        const std::string message = AnyError([&] { PostChatCompletion(url, sentinel, kBody, route.hooks, 30); });
        EXPECT_EQ(message.find(sentinel), std::string::npos) << Name(path) << " " << status << ": " << message;
        // Absence of the key alone would also hold for an unrelated failure, so the start of the
        // text is checked too. A 401 has its own wording even without the formatter.
        EXPECT_EQ(message.rfind(status == 401 ? "API authentication rejected" : "Provider HTTP", 0), 0u) << message;
      }
    }
  }
}

// Counts are non-negative integers capped at 1000000000, so 2000000000 comes back as 1000000000.
// Everything else gives null, not zero, which keeps "unknown" apart from a real 0. 1e3 is null as
// well, because the parser stores a number with an exponent as floating point.
TEST(parley_exchange, ReadTokenCount) {
  const json usage = json::parse(
      R"({"five":5,"big":2000000000,"negative":-1,"fraction":5.5,"text":"5","zero":0,"exponent":1e3})");
  const struct {
    const char* name;
    json expected;
  } cases[] = {{"five", 5u},       {"big", 1000000000u}, {"negative", nullptr}, {"fraction", nullptr},
               {"text", nullptr},  {"zero", 0u},         {"exponent", nullptr}, {"missing", nullptr}};
  for (const auto& c : cases) EXPECT_EQ(ReadTokenCount(usage, c.name), c.expected) << c.name;
  // A usage value that is not an object also yields null instead of throwing.
  EXPECT_EQ(ReadTokenCount(json::array({5}), "five"), nullptr);
  EXPECT_EQ(ReadTokenCount(json(), "five"), nullptr);
  // A literal 7 is stored as a signed integer, whereas parsed non-negative numbers are unsigned;
  // both kinds have to be accepted.
  EXPECT_EQ(ReadTokenCount(json{{"signed", 7}}, "signed"), 7u);
}

}  // namespace
}  // namespace parley
