#include "ProviderEndpoint.h"

#include <curl/curl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "Error.h"
#include "SessionFile.h"
#include "net/LibcurlCore.h"

namespace parley {

namespace {

constexpr const char* kNeedsHttps = "Endpoint must use HTTPS (loopback HTTP allowed for tests)";
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A plain-HTTP endpoint must reach 127.0.0.1 itself: a prefix test alone lets
// "http://127.0.0.1:80@host/" through, where the prefix is user information and the key
// would travel unencrypted to another host.
bool ReachesLoopbackOnly(const std::string& url) {
  drelk::CurlUrlPtr parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  const bool loopback =
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && std::string_view(host) == "127.0.0.1";
  curl_free(host);
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* value = nullptr;
    const CURLUcode code = curl_url_get(parsed.get(), part, &value, 0);
    curl_free(value);
    if (code == CURLUE_OK) return false;
  }
  return loopback;
}

}  // namespace

std::string HomeDirectory() {
  std::string home = Variable("USERPROFILE");
  if (home.empty()) home = Variable("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

void ResolveProviderEndpoint(Options& options) {
  std::string& url = options.base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (options.api_key.empty() && url != kDefaultProviderEndpoint)
    throw Error("Custom endpoints require --api-key-env; Cline credentials stay on Cline");
  if (url.size() < 8) throw Error(kNeedsHttps);
  if (url.rfind("https://", 0) != 0) {
    if (url.rfind(kLoopbackPrefix, 0) != 0) throw Error(kNeedsHttps);
    if (!ReachesLoopbackOnly(url + "/chat/completions")) throw Error(kNeedsHttps);
  }
  if (!options.cline_settings.empty() || !options.api_key.empty()) return;
  const std::string home = HomeDirectory();
  if (home.empty()) throw Error("Home directory unavailable; set --cline-settings");
  options.cline_settings = (std::filesystem::path(home) / ".cline/data/settings/providers.json").string();
}

std::string LoadProviderSettings(Options& options) {
  if (!options.api_key.empty()) {
    if (options.model.empty()) throw Error("A model is required with an API key");
    if (options.api_key.find_first_of("\r\n") != std::string::npos) throw Error("Invalid API key");
    return options.api_key;
  }
  const nlohmann::json document = ReadJsonFile(options.cline_settings);
  const nlohmann::json& settings = document.at("providers").at("cline-pass").at("settings");
  if (options.model.empty()) options.model = settings.at("model").get<std::string>();
  std::string token = settings.at("auth").at("accessToken").get<std::string>();
  if (token.empty()) throw Error("Cline Pass login missing; sign in with Cline");
  return token;
}

}  // namespace parley
