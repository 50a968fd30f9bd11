#pragma once
// SSH remotes of the built-in Git: libgit2's smart protocol over a libssh channel of our own,
// host keys checked against the user's known hosts (read, never written), and the parser of
// SSH remote URLs in both the "ssh://" and the short "user@host:path" forms.
#include <cstdint>
#include <string>

#include <libssh/libssh.h>

namespace drelk {

struct SshUrl {
  std::string host;  // without brackets
  std::string user;  // percent-decoded; may be empty
  std::string path;
  std::uint32_t port = 0;  // 0: libssh's default or configuration
};

// Throws with the user's text for a malformed URL.
SshUrl ParseSshUrl(const std::string& url);
bool IsSshRemoteUrl(const std::string& url);
// A non-zero libssh result throws "label: " with the session's error text.
void CheckSsh(int result, ssh_session session, const char* label);
// The remote command for a repository path, quoted as one shell word.
std::string SshGitCommand(const std::string& service, const std::string& path);

// Registers the transport for "ssh", "git+ssh" and "ssh+git"; an earlier registration of ours
// counts as done. Throws libgit2's error otherwise.
void RegisterSshTransport();

}  // namespace drelk
