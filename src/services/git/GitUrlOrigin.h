#pragma once
// Where a remote URL leads (scheme, host and port), so that credentials entered for one
// remote are never sent to another one that a push URL, an insteadOf rule or a redirect names.
#include <cstdint>
#include <string>

namespace drelk {

inline constexpr const char* kGitRemoteChangedMessage =
    "Remote URL changed. Retry with credentials for the current remote.";

struct UrlOrigin {
  std::string scheme;  // lower case; "ssh" for every SSH form, "file" for a local path
  std::string host;    // lower case, without brackets
  std::uint32_t port = 0;  // the scheme's default when the URL names none
  bool operator==(const UrlOrigin&) const = default;
};

UrlOrigin ParseUrlOrigin(const std::string& url);

// True when the running request's credentials may be offered to `url`: credentials with a url
// go only to that url; those without one only to the origin of the URL the operation resolved.
bool CredentialsMayGoTo(const std::string& url);

}  // namespace drelk
