/*
 * Carries libgit2's smart protocol over a libssh channel. CreateTransport wraps a subtransport
 * whose Action opens the stream on the ref-listing request and hands the same stream back for the
 * phase that follows. OpenStream keeps a fixed order: URL, options, configuration, connection,
 * host key, authentication, remote command. Inside the callbacks failures are exceptions, turned
 * into libgit2 errors at the border, because C code lies between them and our callers. The cancel
 * flag and the credentials come from the request that is running.
 */
#include "services/git/GitSshTransport.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <git2.h>
#include <git2/sys/errors.h>
#include <git2/sys/transport.h>
#include <libssh/callbacks.h>

#include "services/git/GitCommandRunner.h"

namespace drelk {
namespace {

constexpr std::size_t kChunk = 32768;
constexpr int kReadSliceMs = 200;
// Counted for one StreamRead call that gets no data, so a long transfer that keeps moving is not
// cut off.
constexpr auto kReadLimit = std::chrono::seconds(120);

// Returns -1 for a character that is no hex digit, which PercentDecode uses to leave a stray
// percent sign as it is.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void RequireNoControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) throw std::runtime_error("Invalid control character in SSH URL");
}

// Decodes complete escapes and copies all else: "%2Fa%zz" becomes "/a%zz", and a trailing "%4"
// stays. The control check runs on the decoded text, so "%0A" is refused just like a raw newline.
std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  RequireNoControl(out);
  return out;
}

// ---- the stream and the subtransport ----

struct GitSshSubtransport;

// Owns the session and the channel. The session keeps a pointer to `callbacks`, so that struct has
// to live as long as the session does.
struct SshGitStream {
  git_smart_subtransport_stream parent;  // first: libgit2 passes a pointer to it
  GitSshSubtransport* owner = nullptr;
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  ssh_callbacks_struct callbacks{};

  // Also runs for a stream that OpenStream gave up halfway, hence the null checks. The channel
  // belongs to the session and goes first.
  ~SshGitStream() {
    if (channel) {
      ssh_channel_send_eof(channel);
      ssh_channel_free(channel);
    }
    if (session) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }
};

struct GitSshSubtransport {
  git_smart_subtransport parent;  // first
  git_transport* transport = nullptr;
  SshGitStream* stream = nullptr;
};

// Any exception becomes GIT_EUSER with its text recorded, since none may pass through libgit2's C
// frames.
int ToLibgit2Error(const std::exception& error) {
  git_error_set_str(GIT_ERROR_SSH, error.what());
  return GIT_EUSER;
}

// libssh asks for a key passphrase through this; it never prompts here.
int RefusePrompt(const char*, char*, size_t, int, int, void*) { return -1; }

int StreamRead(git_smart_subtransport_stream* base, char* buffer, size_t size, size_t* bytesRead) {
  try {
    auto& self = *reinterpret_cast<SshGitStream*>(base);
    *bytesRead = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      ThrowIfGitCancelled();
      // The short timeout returns control to the loop, so that the cancel flag and the time limit
      // are looked at even when the server is silent.
      const int got = ssh_channel_read_timeout(self.channel, buffer, static_cast<uint32_t>(std::min(size, kChunk)),
                                               0, kReadSliceMs);
      if (got > 0) {
        *bytesRead = static_cast<size_t>(got);
        return 0;
      }
      if (got == SSH_ERROR) throw std::runtime_error("SSH read failed");
      // Checked only after a read brought nothing, so data still buffered is delivered before the
      // end is reported.
      if (ssh_channel_is_eof(self.channel)) {
        // Status 0, or -1 when libssh has none, ends the stream with zero bytes read; a positive
        // status means the remote command failed.
        if (ssh_channel_get_exit_status(self.channel) < 1) return 0;
        throw std::runtime_error("Remote Git service failed. Check the repository path and access permissions.");
      }
      if (std::chrono::steady_clock::now() - start > kReadLimit)
        throw std::runtime_error("SSH Git service timed out");
    }
  } catch (const std::exception& error) {
    return ToLibgit2Error(error);
  }
}

int StreamWrite(git_smart_subtransport_stream* base, const char* data, size_t length) {
  try {
    auto& self = *reinterpret_cast<SshGitStream*>(base);
    while (length > 0) {
      ThrowIfGitCancelled();
      const int put = ssh_channel_write(self.channel, data, static_cast<uint32_t>(std::min(length, kChunk)));
      // libssh may accept less than offered, which the loop handles; zero counts as failure, as it
      // would otherwise repeat without progress.
      if (put <= 0) throw std::runtime_error("SSH write failed");
      data += put;
      length -= static_cast<size_t>(put);
    }
    return 0;
  } catch (const std::exception& error) {
    return ToLibgit2Error(error);
  }
}

void StreamFree(git_smart_subtransport_stream* base) {
  auto* self = reinterpret_cast<SshGitStream*>(base);
  // Clears the subtransport's pointer, so that a later Close does not delete the stream a second
  // time, whichever side frees it first.
  if (self->owner && self->owner->stream == self) self->owner->stream = nullptr;
  delete self;
}

// Tries the methods in turn: none, then agent and key files, then password. The one password field
// serves twice, as key passphrase and as login password. The null user name makes libssh take the
// one set on the session.
void Authenticate(ssh_session session) {
  ReportGitProgress("Authenticating with SSH server");
  const GitCredentials* credentials = CurrentGitCredentials();
  if (ssh_userauth_none(session, nullptr) == SSH_AUTH_SUCCESS) return;
  ThrowIfGitCancelled();
  const char* passphrase = credentials ? credentials->password.c_str() : nullptr;
  if (ssh_userauth_publickey_auto(session, nullptr, passphrase) == SSH_AUTH_SUCCESS) return;
  ThrowIfGitCancelled();
  if (credentials && ssh_userauth_password(session, nullptr, credentials->password.c_str()) == SSH_AUTH_SUCCESS)
    return;
  throw std::runtime_error(
      "SSH authentication failed. Configure an agent/IdentityFile or enter your SSH username and password/key "
      "passphrase.");
}

void VerifyHost(ssh_session session) {
  switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
      return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      throw std::runtime_error(
          "SSH host key changed. Connection refused; verify the server before updating known_hosts.");
    // An unknown host, a missing known hosts file and a failed lookup all end here; nothing is
    // added to the file.
    default:
      throw std::runtime_error(
          "SSH host is not trusted. Verify its fingerprint and save it to the default known_hosts file, then "
          "retry.");
  }
}

SshGitStream* OpenStream(GitSshSubtransport& owner, const std::string& url, git_smart_service_t service) {
  RequireCredentialUrlMatch(url);
  const SshUrl parsed = ParseSshUrl(url);
  // Held by the unique_ptr until the last step, so a throw anywhere below closes the channel and
  // session.
  auto stream = std::make_unique<SshGitStream>();
  stream->parent.subtransport = &owner.parent;
  stream->parent.read = StreamRead;
  stream->parent.write = StreamWrite;
  stream->parent.free = StreamFree;
  stream->owner = &owner;

  stream->session = ssh_new();
  if (!stream->session) throw std::runtime_error("Cannot create SSH session");
  ssh_session session = stream->session;
  stream->callbacks.auth_function = RefusePrompt;
  ssh_callbacks_init(&stream->callbacks);
  CheckSsh(ssh_set_callbacks(session, &stream->callbacks), session, "Set SSH callbacks");

  CheckSsh(ssh_options_set(session, SSH_OPTIONS_HOST, parsed.host.c_str()), session, "Set SSH host");
  const GitCredentials* credentials = CurrentGitCredentials();
  // A user in the URL wins over the one in the credentials. With neither, the option stays unset
  // and the choice is left to the configuration or libssh.
  const std::string user = !parsed.user.empty() ? parsed.user : credentials ? credentials->username : "";
  if (!user.empty()) CheckSsh(ssh_options_set(session, SSH_OPTIONS_USER, user.c_str()), session, "Set SSH user");
  if (parsed.port != 0) {
    const unsigned int port = parsed.port;
    CheckSsh(ssh_options_set(session, SSH_OPTIONS_PORT, &port), session, "Set SSH port");
  }
  const long timeout = 10;
  CheckSsh(ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout), session, "Set SSH timeout");
  const char* config = std::getenv("DRELK_GIT_SSH_CONFIG");
  // The host must be set by now, because the configuration's Host sections are matched against it.
  // A null path makes libssh read its default files.
  CheckSsh(ssh_options_parse_config(session, config), session, "Read SSH config");

  // A proxy command would run a program of the configuration's choosing; ProxyJump becomes one too.
  char* proxy = nullptr;
  if (ssh_options_get(session, SSH_OPTIONS_PROXYCOMMAND, &proxy) == SSH_OK && proxy) {
    const std::string command = proxy;
    ssh_string_free_char(proxy);
    if (!command.empty() && command != "none")
      throw std::runtime_error("SSH ProxyCommand requires external Git/OpenSSH");
  }

  ReportGitProgress("Connecting to SSH server");
  ThrowIfGitCancelled();
  CheckSsh(ssh_connect(session), session, "SSH handshake");
  // Has to come before Authenticate, so that no password is offered to a host whose key did not
  // match.
  VerifyHost(session);
  Authenticate(session);

  stream->channel = ssh_channel_new(session);
  if (!stream->channel) throw std::runtime_error("Cannot open SSH channel");
  CheckSsh(ssh_channel_open_session(stream->channel), session, "Open SSH channel");
  // Action lets only the two listing services through, so whatever is not upload-pack is
  // receive-pack here.
  const std::string command =
      SshGitCommand(service == GIT_SERVICE_UPLOADPACK_LS ? "git-upload-pack" : "git-receive-pack", parsed.path);
  ReportGitProgress("Starting remote Git service / waiting for response");
  CheckSsh(ssh_channel_request_exec(stream->channel, command.c_str()), session, "Start remote Git service");
  // Set only after the command was accepted; until then Action would open a new stream.
  owner.stream = stream.get();
  return stream.release();
}

int Action(git_smart_subtransport_stream** out, git_smart_subtransport* base, const char* url,
           git_smart_service_t service) {
  try {
    auto& self = *reinterpret_cast<GitSshSubtransport*>(base);
    // The connection is stateful: the fetch or push after the listing continues on the same
    // channel, so an open stream is returned whatever service is named.
    if (self.stream) {
      *out = &self.stream->parent;
      return 0;
    }
    if (service != GIT_SERVICE_UPLOADPACK_LS && service != GIT_SERVICE_RECEIVEPACK_LS)
      throw std::runtime_error("Invalid SSH Git service sequence");
    *out = &OpenStream(self, url ? url : "", service)->parent;
    return 0;
  } catch (const std::exception& error) {
    return ToLibgit2Error(error);
  }
}

int Close(git_smart_subtransport* base) {
  auto& self = *reinterpret_cast<GitSshSubtransport*>(base);
  if (self.stream) StreamFree(&self.stream->parent);
  return 0;
}

void FreeSubtransport(git_smart_subtransport* base) {
  Close(base);
  delete reinterpret_cast<GitSshSubtransport*>(base);
}

int CreateSubtransport(git_smart_subtransport** out, git_transport* owner, void*) {
  try {
    auto* self = new GitSshSubtransport{};
    self->parent.action = Action;
    self->parent.close = Close;
    self->parent.free = FreeSubtransport;
    self->transport = owner;
    *out = &self->parent;
    return 0;
  } catch (const std::exception& error) {
    return ToLibgit2Error(error);
  }
}

int CreateTransport(git_transport** out, git_remote* owner, void*) {
  // The 0 marks the protocol as stateful, which is what makes libgit2 keep to one stream.
  static git_smart_subtransport_definition definition{CreateSubtransport, 0, nullptr};
  return git_transport_smart(out, owner, &definition);
}

}  // namespace

SshUrl ParseSshUrl(const std::string& url) {
  SshUrl result;
  std::string authority;
  if (url.size() > 2 && url.find("://") != std::string::npos) {
    const auto start = url.find("://") + 3;
    const auto slash = url.find('/', start);
    if (start >= url.size() || slash == std::string::npos)
      throw std::runtime_error("SSH URL requires a repository path");
    authority = url.substr(start, slash - start);
    result.path = PercentDecode(url.substr(slash));
  } else {
    if (url.empty()) throw std::runtime_error("Invalid SSH URL");
    const auto bracket = url.find(']');
    // Searching from the bracket skips the colons of an IPv6 address: in "[::1]:r.git" the colon
    // at index 5 separates the path.
    const auto colon = url.find(':', bracket == std::string::npos ? 0 : bracket);
    if (colon == std::string::npos) throw std::runtime_error("Invalid SSH URL");
    authority = url.substr(0, colon);
    result.path = url.substr(colon + 1);
  }
  // The last "@" separates the host, so a user name may contain one itself.
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    result.user = PercentDecode(authority.substr(0, at));
    authority.erase(0, at + 1);
    // Tested after decoding, so a password written with "%3A" is refused too.
    if (result.user.find(':') != std::string::npos) throw std::runtime_error("Keep SSH passwords out of URLs");
  }
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) throw std::runtime_error("Invalid SSH host");
    result.host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') throw std::runtime_error("Invalid SSH port");
      port = rest.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    result.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
    }
  }
  if (!port.empty()) {
    // At most five digits reach stoul, so it cannot overflow; "70000" passes this test and fails
    // the range check.
    bool digits = port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    const unsigned long value = digits ? std::stoul(port) : 0;
    if (!digits || value < 1 || value > 65535) throw std::runtime_error("Invalid SSH port");
    result.port = static_cast<std::uint32_t>(value);
  }
  // A leading dash is refused, as such a host could be read as an option.
  if (result.host.empty() || result.host[0] == '-' || result.path.empty())
    throw std::runtime_error("SSH host and repository path are required");
  // The results are dropped; these calls matter for their throw on control characters, which
  // covers the host and the short form's path, not decoded above.
  PercentDecode(result.host);
  PercentDecode(result.path);
  return result;
}

bool IsSshRemoteUrl(const std::string& url) {
  for (const char* scheme : {"ssh://", "git+ssh://", "ssh+git://"})
    if (url.rfind(scheme, 0) == 0) return true;
  if (url.find("://") != std::string::npos) return false;
  const auto colon = url.find(':');
  // A colon at index 0 or 1 is no host separator: "C:\repo" is a local path with a drive letter.
  if (colon == std::string::npos || colon < 2) return false;
  // A slash before the colon marks a local path: "./a:b" is refused, while "host:dir/r.git" is
  // accepted.
  return url.find_first_of("/\\") > colon;
}

void CheckSsh(int result, ssh_session session, const char* label) {
  if (result != 0) throw std::runtime_error(std::string(label) + ": " + ssh_get_error(session));
}

// A path starting with a dash gets "./" in front, so the remote program does not take it for an
// option. Each single quote closes the word, adds an escaped quote and reopens it: "it's" becomes
// 'it'\''s'. The service name goes in unquoted, so it must be a fixed word.
std::string SshGitCommand(const std::string& service, const std::string& path) {
  const std::string word = !path.empty() && path[0] == '-' ? "./" + path : path;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return service + " " + quoted + "'";
}

void RegisterSshTransport() {
  for (const char* scheme : {"ssh", "git+ssh", "ssh+git"}) {
    const int rc = git_transport_register(scheme, CreateTransport, nullptr);
    if (rc == GIT_EEXISTS) continue;  // ours, from an earlier attempt of the initialisation
    CheckGit(rc);
  }
}

}  // namespace drelk
