#include "ProviderEndpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ErrorText.h"
#include "support/TestSupport.h"

namespace parley {
namespace {

using nlohmann::json;
using test::ErrorText;

constexpr const char* kCustomNeedsKey = "Custom endpoints require --api-key-env; Cline credentials stay on Cline";
constexpr const char* kNeedsHttps = "Endpoint must use HTTPS (loopback HTTP allowed for tests)";

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(parley_endpoint, EndpointRules) {
  const std::string def = kDefaultProviderEndpoint;
  const struct {
    const char* what;
    std::string base_url;
    std::string api_key;
    std::string cline_settings;
    std::string url_after;  // base_url after resolving
    std::string error;      // empty: accepted
  } cases[] = {
      {"three trailing slashes trimmed", "https://llm.test/v1///", "k", "", "https://llm.test/v1", ""},
      {"the default endpoint and one slash, no key", def + "/", "", "/s.json", def, ""},
      {"https without a key, even with a settings path", "https://llm.test/v1", "", "/s.json", "https://llm.test/v1",
       kCustomNeedsKey},
      {"empty without a key", "", "", "", "", kCustomNeedsKey},
      {"empty with a key", "", "k", "", "", kNeedsHttps},
      {"only slashes with a key", "///", "k", "", "", kNeedsHttps},
      {"loopback HTTP with a port and path", "http://127.0.0.1:8/v1", "k", "", "http://127.0.0.1:8/v1", ""},
      {"the loopback prefix alone", "http://127.0.0.1:", "k", "", "http://127.0.0.1:", ""},
      {"loopback without a port", "http://127.0.0.1/v1", "k", "", "http://127.0.0.1/v1", kNeedsHttps},
      {"localhost", "http://localhost:8/v1", "k", "", "http://localhost:8/v1", kNeedsHttps},
      {"another loopback address", "http://127.0.0.2:8/v1", "k", "", "http://127.0.0.2:8/v1", kNeedsHttps},
      {"IPv6 loopback", "http://[::1]:8/v1", "k", "", "http://[::1]:8/v1", kNeedsHttps},
      {"upper-case scheme", "HTTPS://llm.test/v1", "k", "", "HTTPS://llm.test/v1", kNeedsHttps},
      {"loopback as user information", "http://127.0.0.1:80@attacker.example/v1", "k", "",
       "http://127.0.0.1:80@attacker.example/v1", kNeedsHttps},
      {"loopback as user information after a backslash", "http://127.0.0.1:8080\\@host/", "k", "",
       "http://127.0.0.1:8080\\@host", kNeedsHttps},
      {"user information on the loopback host", "http://user@127.0.0.1:8/v1", "k", "",
       "http://user@127.0.0.1:8/v1", kNeedsHttps},
      {"a fragment cannot hide a host", "http://127.0.0.1:8#@evil/v1", "k", "", "http://127.0.0.1:8#@evil/v1", ""},
  };
  for (const auto& c : cases) {
    Options options;
    options.base_url = c.base_url;
    options.api_key = c.api_key;
    options.cline_settings = c.cline_settings;
    EXPECT_EQ(c.error.empty() ? "(no failure)" : c.error, ErrorText([&] { ResolveProviderEndpoint(options); }))
        << c.what;
    EXPECT_EQ(options.base_url, c.url_after) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(options.cline_settings, c.cline_settings) << c.what;  // key or path given
    }
  }
}

TEST(parley_endpoint, SettingsPathFromTheHomeFolder) {
  {
    ScopedVariable profile("USERPROFILE", std::nullopt);
    ScopedVariable home("HOME", "/home/someone");
    Options options;
    ResolveProviderEndpoint(options);
    EXPECT_EQ(options.cline_settings, "/home/someone/.cline/data/settings/providers.json");
  }
  {
    ScopedVariable profile("USERPROFILE", "/profiles/me/");
    ScopedVariable home("HOME", "/home/someone");
    Options options;
    ResolveProviderEndpoint(options);
    EXPECT_EQ(options.cline_settings, "/profiles/me/.cline/data/settings/providers.json");
  }
  {
    // An empty USERPROFILE does not decide; with neither variable the password database does.
    ScopedVariable profile("USERPROFILE", "");
    ScopedVariable home("HOME", std::nullopt);
    Options options;
    ResolveProviderEndpoint(options);
    EXPECT_EQ(options.cline_settings, HomeDirectory() + "/.cline/data/settings/providers.json");
    EXPECT_FALSE(HomeDirectory().empty());
  }
  {
    // An explicit path: the home folder is never looked at.
    ScopedVariable profile("USERPROFILE", std::nullopt);
    ScopedVariable home("HOME", std::nullopt);
    Options options;
    options.cline_settings = "/etc/given.json";
    ResolveProviderEndpoint(options);
    EXPECT_EQ(options.cline_settings, "/etc/given.json");
  }
}

TEST(parley_endpoint, Credentials) {
  drelk::test::TempDir dir;
  const auto settings = [&](const json& document) {
    const std::string path = (dir / "providers.json").string();
    drelk::test::WriteFile(path, document.dump());
    return path;
  };
  const json login = {{"providers",
                       {{"cline-pass", {{"settings", {{"model", "from-file"}, {"auth", {{"accessToken", "tok-1"}}}}}}},
                        {"other", 1}}}};

  Options keyed;
  keyed.api_key = "sk-1";
  EXPECT_EQ(ErrorText([&] { LoadProviderSettings(keyed); }), "A model is required with an API key");
  keyed.model = "m";
  EXPECT_EQ(LoadProviderSettings(keyed), "sk-1");
  keyed.api_key = "sk\n1";
  EXPECT_EQ(ErrorText([&] { LoadProviderSettings(keyed); }), "Invalid API key");

  Options options;
  options.cline_settings = settings(login);
  EXPECT_EQ(LoadProviderSettings(options), "tok-1");
  EXPECT_EQ(options.model, "from-file");
  // A renewed login is read at the next call; the model stays as the first load set it.
  json renewed = login;
  renewed["providers"]["cline-pass"]["settings"]["model"] = "changed";
  renewed["providers"]["cline-pass"]["settings"]["auth"]["accessToken"] = "tok-2";
  settings(renewed);
  EXPECT_EQ(LoadProviderSettings(options), "tok-2");
  EXPECT_EQ(options.model, "from-file");

  // A file without "model" serves when the options name one.
  json modelless = login;
  modelless["providers"]["cline-pass"]["settings"].erase("model");
  Options named;
  named.model = "given";
  named.cline_settings = settings(modelless);
  EXPECT_EQ(LoadProviderSettings(named), "tok-1");
  Options unnamed;
  unnamed.cline_settings = named.cline_settings;
  EXPECT_THROW(LoadProviderSettings(unnamed), json::out_of_range);

  json empty_token = login;
  empty_token["providers"]["cline-pass"]["settings"]["auth"]["accessToken"] = "";
  options.cline_settings = settings(empty_token);
  EXPECT_EQ(ErrorText([&] { LoadProviderSettings(options); }), "Cline Pass login missing; sign in with Cline");

  const struct {
    const char* what;
    json document;
    bool type_error;  // else key not found
  } broken[] = {
      {"no providers", json{{"x", 1}}, false},
      {"no auth", json{{"providers", {{"cline-pass", {{"settings", {{"model", "m"}}}}}}}}, false},
      {"providers an array", json{{"providers", json::array()}}, true},
      {"token a number", json{{"providers", {{"cline-pass", {{"settings", {{"auth", {{"accessToken", 5}}}}}}}}}}, true},
      {"document an array", json::array({1}), true},
  };
  for (const auto& c : broken) {
    Options o;
    o.model = "m";
    o.cline_settings = settings(c.document);
    if (c.type_error)
      EXPECT_THROW(LoadProviderSettings(o), json::type_error) << c.what;
    else
      EXPECT_THROW(LoadProviderSettings(o), json::out_of_range) << c.what;
  }
  Options absent;
  absent.cline_settings = (dir / "none.json").string();
  EXPECT_EQ(ErrorText([&] { LoadProviderSettings(absent); }), "Cannot read configuration/session file");
}

}  // namespace
}  // namespace parley
