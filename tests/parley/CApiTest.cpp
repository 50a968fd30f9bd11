/*
 * Loads the built parley library at run time and drives it through its C entry points alone, so
 * exported names, ids and JSON texts are checked as a host meets them. Each test makes its own
 * Library, opens a client and, where turns are needed, starts them from an options text. A started
 * turn waits until write hands it a prompt; its records are then drained with events until one
 * carries exit. Returned texts are copied and handed back to the library, and close ends the
 * client.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "FakeProvider.h"
#include "support/LibraryPaths.h"
#include "support/TestSupport.h"

namespace parley {
namespace {

using nlohmann::json;

// The plug-in's view: the built library through dlopen and plain function pointers.
struct Library {
  void* handle = nullptr;
  void* (*open)() = nullptr;
  void (*close)(void*) = nullptr;
  char* (*start)(void*, const char*) = nullptr;
  std::int32_t (*write)(void*, std::int32_t, const char*) = nullptr;
  void (*cancel)(void*, std::int32_t) = nullptr;
  char* (*events)(void*) = nullptr;
  char* (*list)(void*) = nullptr;
  void (*free)(char*) = nullptr;

  // A failed load leaves the pointers null, so callers must check handle before using any of them.
  // RTLD_NOW resolves function references here instead of at the first call, and RTLD_LOCAL keeps
  // the exports out of global lookup, which leaves dlsym as the way in.
  Library() {
    handle = ::dlopen(drelk::test::ParleyLibraryPath(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    Bind(open, "ai_open");
    Bind(close, "ai_close");
    Bind(start, "ai_start");
    Bind(write, "ai_write");
    Bind(cancel, "ai_cancel");
    Bind(events, "ai_events");
    Bind(list, "ai_list");
    Bind(free, "ai_free");
  }
  // F is deduced from the member, so the cast takes on the signature declared there. dlsym carries
  // no type information: a member declaration has to agree with the export by hand, and a name
  // that is not exported binds null.
  template <typename F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(::dlsym(handle, name));
  }
  // The returned text, released through the library.
  std::string Take(char* text) const {
    // Building a std::string from null is undefined; this marker is no valid JSON either, so a
    // missing text shows up in a comparison or a parse.
    if (!text) return "(null)";
    // Copy first, since the text is gone after the next call. Inside this struct free is the bound
    // ai_free, not the C library's function, so the text returns to the allocator it came from.
    std::string copy(text);
    free(text);
    return copy;
  }
  std::string Start(void* client, const std::string& options) const { return Take(start(client, options.c_str())); }
};

TEST(parley_capi, OptionsTable) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  void* client = lib.open();
  ASSERT_NE(client, nullptr);
  const std::string table = "AI client requires an options table";
  const std::string strings = "AI option names and values must be strings";
  const std::string timeout = "AI provider timeout must be 1-3600 whole seconds";
  const std::string whole = "AI request limits must be positive whole numbers";
  const std::string range = "AI request limits must be 1-1000 model responses and 1-10000 tool calls";
  // Neighbouring rows mark the edges. "0300" passes but "03600" fails although its value is 3600,
  // so a leading zero is tolerated only in the shorter text. "-1" and " 5" fail as not whole
  // numbers, while "0" and "1001" are well formed and fail the range. An empty array counts as an
  // empty table, yet "[1]" does not. With a non-string api_key beside the unknown zeta, the type
  // error is the one reported.
  const struct {
    const char* options;
    std::string error;  // empty: a turn starts
  } cases[] = {
      {"[]", ""},
      {R"({"request_timeout":"0300","max_tool_calls":"10000","reasoning_effort":"default"})", ""},
      {R"({"request_timeout":"03600"})", timeout},
      {R"({"request_timeout":"0"})", timeout},
      {R"({"request_timeout":"3601"})", timeout},
      {R"({"request_timeout":300})", strings},
      {R"({"max_tool_calls":"010000"})", whole},
      {R"({"max_model_responses":"1001"})", range},
      {R"({"max_model_responses":"0"})", range},
      {R"({"max_model_responses":"-1"})", whole},
      {R"({"max_model_responses":" 5"})", whole},
      {R"({"api_key":5,"zeta":"x"})", strings},
      {R"({"zeta":"x"})", "Unknown AI option"},
      {R"({"Model":"x"})", "Unknown AI option"},
      {R"({"zeta":"a\u0000b"})", "Invalid AI option value"},
      {R"({"reasoning_effort":"medium"})", "AI reasoning effort must be default, low, high or max"},
      {R"({"proxy_mode":"auto"})", "AI proxy_mode must be default or direct"},
      {R"({"proxy_mode":"direct","proxy":"http://127.0.0.1:3128"})", "Direct AI requests require an empty proxy URL"},
      {R"({"proxy_mode":"direct","proxy":""})", ""},
      {R"({"proxy":"ftp://127.0.0.1:21"})",
       "Proxy URL must use http://, https://, socks4://, socks4a://, socks5:// or socks5h:// with a valid host and port"},
      {"null", table},
      {"\"text\"", table},
      {"[1]", table},
      {"{not json", table},
  };
  for (const auto& c : cases) {
    const json answer = json::parse(lib.Start(client, c.options));
    // An answer holds either an id or an error, never both.
    ASSERT_EQ(answer.size(), 1u) << c.options;
    if (c.error.empty()) {
      ASSERT_TRUE(answer.contains("id")) << c.options << " " << answer.dump();
      // Accepted turns get no prompt here, so each is cancelled to give back its worker slot
      // before the next case.
      lib.cancel(client, answer["id"].get<std::int32_t>());
    } else {
      EXPECT_EQ(answer, (json{{"error", c.error}})) << c.options;
    }
  }
  // Calls the raw pointer because Start takes a std::string, which cannot carry null.
  EXPECT_EQ(lib.Take(lib.start(client, nullptr)), R"({"error":"AI client requires an options table"})");
  lib.close(client);
}

// Null handles are answered, not crashed on: start still returns an error text, write returns 0,
// and events and list return null. A live client with no turns gives "[]" instead, so a host can
// tell the two apart.
TEST(parley_capi, NullHandlesAndUnknownTurns) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  EXPECT_EQ(lib.Take(lib.start(nullptr, "{}")), R"({"error":"AI client requires an options table"})");
  EXPECT_EQ(lib.write(nullptr, 1, "{}"), 0);
  EXPECT_EQ(lib.events(nullptr), nullptr);
  EXPECT_EQ(lib.list(nullptr), nullptr);
  lib.cancel(nullptr, 1);
  lib.close(nullptr);
  lib.free(nullptr);
  void* client = lib.open();
  // Zero, negative and unissued ids are all refused with the same 0, as is a null text.
  EXPECT_EQ(lib.write(client, 0, "{}"), 0);
  EXPECT_EQ(lib.write(client, -3, "{}"), 0);
  EXPECT_EQ(lib.write(client, 99, "{}"), 0);
  EXPECT_EQ(lib.write(client, 1, nullptr), 0);
  lib.cancel(client, 99);
  EXPECT_EQ(lib.Take(lib.list(client)), "[]");
  EXPECT_EQ(lib.Take(lib.events(client)), "[]");
  lib.close(client);
}

// A whole turn against the scripted provider: the records as the host reads them.
TEST(parley_capi, EventsAndListOfATurn) {
  test::FakeProvider fp;
  fp.Queue({200, R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"Grüße"}}]})", {}, false});
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  void* client = lib.open();
  const json options = {{"base_url", fp.url("/v1")}, {"api_key", "sk-c"}, {"model", "m"}};
  const json started = json::parse(lib.Start(client, options.dump()));
  ASSERT_TRUE(started.contains("id")) << started.dump();
  const auto id = started["id"].get<std::int32_t>();
  // The turn is listed from its start, before any prompt has been written.
  EXPECT_EQ(lib.Take(lib.list(client)), "[" + std::to_string(id) + "]");
  EXPECT_EQ(lib.write(client, id, R"({"type":"prompt","text":"hi"})"), 1);
  std::vector<json> records;
  // Reading events removes the records it returns, so each poll's share is appended. The exit
  // record closes the turn, which makes it the one to wait for.
  ASSERT_TRUE(drelk::test::WaitFor([&] {
    for (const json& r : json::parse(lib.Take(lib.events(client)))) records.push_back(r);
    return !records.empty() && records.back().contains("exit");
  }));
  std::vector<std::string> types;
  // The bound i + 1 < size leaves out the exit record, which has no data, and does not underflow
  // on an empty list.
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    EXPECT_EQ(records[i].size(), 2u);
    EXPECT_EQ(records[i]["id"], id);
    // The data member is itself JSON text inside a JSON string, hence the second parse.
    types.push_back(json::parse(records[i]["data"].get<std::string>())["type"]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"ready", "provider_response", "text", "done"}));
  EXPECT_EQ(records.back(), (json{{"code", 0}, {"exit", true}, {"id", id}}));
  // Index 2 is the "text" entry in the order checked above.
  EXPECT_EQ(json::parse(records[2]["data"].get<std::string>())["text"], "Grüße");
  EXPECT_EQ(lib.Take(lib.list(client)), "[]");
  EXPECT_EQ(lib.write(client, id, "{}"), 0);  // delivered turns take nothing
  lib.close(client);
}

// Eight turns waiting for their prompts fill the process: the ninth start is refused through
// the interface and takes no id, and a cancel frees a slot at once.
TEST(parley_capi, TheNinthRunningTurnIsRefused) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << ::dlerror();
  void* client = lib.open();
  // No prompt is ever written to these turns, so the address only has to pass the option checks.
  const std::string waiting = json{{"base_url", "http://127.0.0.1:9/v1"}, {"api_key", "k"}, {"model", "m"}}.dump();
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 8; ++i) {
    const json started = json::parse(lib.Start(client, waiting));
    ASSERT_TRUE(started.contains("id")) << started.dump();
    ids.push_back(started["id"].get<std::int32_t>());
  }
  EXPECT_EQ(json::parse(lib.Start(client, waiting)), (json{{"error", "AI worker limit reached"}}));
  lib.cancel(client, ids[0]);
  const json next = json::parse(lib.Start(client, waiting));
  ASSERT_TRUE(next.contains("id")) << next.dump();
  // If the eight ids end at 8, this one must be 9; a refused start that used up an id would make
  // it 10.
  EXPECT_EQ(next["id"], ids.back() + 1);
  // Seven turns left after the cancel plus the new one: the cancelled turn is no longer listed.
  EXPECT_EQ(json::parse(lib.Take(lib.list(client))).size(), 8u);
  lib.close(client);  // the waiting workers wake with "{}" and end by themselves
}

// The library pins itself: a host that unloads it while a turn runs does not pull the code
// from under the worker, and the turn still finishes (here by its one-second time-out).
TEST(parley_capi, UnloadDuringARunningTurn) {
  // A child process keeps the unload, and a possible crash, away from the other tests. Each early
  // return has its own number, so the status tells which step failed.
  const int status = drelk::test::RunInChild([] {
    test::FakeProvider fp;
    fp.Queue({200, "", {}, true});
    Library lib;
    if (!lib.handle) return 2;
    void* client = lib.open();
    const json options = {{"base_url", fp.url("/v1")}, {"api_key", "sk-c"}, {"model", "m"}, {"request_timeout", "1"}};
    const json started = json::parse(lib.Start(client, options.dump()));
    if (!started.contains("id")) return 3;
    const auto id = started["id"].get<std::int32_t>();
    lib.write(client, id, R"({"type":"prompt","text":"hi"})");
    // The request must have arrived before the unload; otherwise the worker might not yet be
    // inside the library's network code.
    if (!drelk::test::WaitFor([&] { return fp.requests().size() == 1; })) return 4;
    ::dlclose(lib.handle);  // the worker is waiting for the provider
    // RTLD_NOLOAD loads nothing and yields a handle only if the library is still resident. The
    // function pointers used below depend on that.
    if (!::dlopen(drelk::test::ParleyLibraryPath(), RTLD_NOW | RTLD_NOLOAD)) return 5;
    std::string error;
    const bool ended = drelk::test::WaitFor([&] {
      for (const json& r : json::parse(lib.Take(lib.events(client)))) {
        // The error record comes before the exit record, so its message is stored before the
        // lambda returns. Testing for data first skips the exit record, which has none.
        if (r.contains("data") && json::parse(r["data"].get<std::string>())["type"] == "error")
          error = json::parse(r["data"].get<std::string>())["message"];
        if (r.contains("exit")) return r["code"] == 1;
      }
      return false;
    });
    lib.close(client);
    return ended && error.rfind("Provider request timed out during response", 0) == 0 ? 0 : 6;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace parley
