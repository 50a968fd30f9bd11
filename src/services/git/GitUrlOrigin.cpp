/*
 * Reduces a remote URL to scheme, host and port, and uses that to decide whether the running
 * request's credentials may be offered to it. ParseUrlOrigin tries a URL with "://" first, then
 * the SSH form without a scheme, and takes what is left as a local path. CredentialsMayGoTo
 * compares two such origins unless the credentials name a url of their own.
 */
#include "services/git/GitUrlOrigin.h"

#include <algorithm>
#include <cctype>

#include "services/git/GitCommandRunner.h"
#include "services/git/GitSshTransport.h"

namespace drelk {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::uint32_t DefaultPort(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "ssh") return 22;
  return 0;
}

std::uint32_t PortValue(const std::string& text, std::uint32_t fallback) {
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit)) return fallback;
  return static_cast<std::uint32_t>(std::stoul(text));
}

// Host and port of "[user@]host[:port]" or "[user@][v6]:port".
void SplitAuthority(std::string authority, UrlOrigin& origin) {
  // The last '@' ends the user part, so a user name that itself holds one does not end up in the
  // host: "a@b@host:80" leaves "host:80".
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    origin.host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':')
      port = authority.substr(close + 2);
  } else {
    // Only reached without brackets: an IPv6 address has colons of its own, so "[::1]:2222" is
    // split above into host "::1" and port 2222.
    const auto colon = authority.find(':');
    origin.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  origin.host = Lower(origin.host);
  origin.port = PortValue(port, DefaultPort(origin.scheme));
}

}  // namespace

UrlOrigin ParseUrlOrigin(const std::string& url) {
  UrlOrigin origin;
  if (const auto sep = url.find("://"); sep != std::string::npos) {
    origin.scheme = Lower(url.substr(0, sep));
    if (origin.scheme == "git+ssh" || origin.scheme == "ssh+git") origin.scheme = "ssh";
    const auto start = sep + 3;
    const auto end = url.find_first_of("/?#", start);
    SplitAuthority(url.substr(start, end == std::string::npos ? std::string::npos : end - start), origin);
  } else if (IsSshRemoteUrl(url)) {
    origin.scheme = "ssh";
    const auto close = url.find(']');
    // With brackets the search starts at the closing one, which passes over the address's own
    // colons.
    const auto colon = url.find(':', close == std::string::npos ? 0 : close);
    std::string authority = url.substr(0, colon);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (authority.size() > 1 && authority.front() == '[' && authority.back() == ']')
      authority = authority.substr(1, authority.size() - 2);
    origin.host = Lower(authority);
    // This form has no place for a port: what follows the colon is the path.
    origin.port = 22;
  } else {
    origin.scheme = "file";
  }
  return origin;
}

bool CredentialsMayGoTo(const std::string& url) {
  const GitCredentials* credentials = CurrentGitCredentials();
  if (!credentials) return true;
  if (!credentials->url.empty()) return credentials->url == url;
  const std::string& resolved = ResolvedGitRemoteUrl();
  return resolved.empty() || ParseUrlOrigin(resolved) == ParseUrlOrigin(url);
}

}  // namespace drelk
