/*
 * Listens on a loopback port and runs the shell command an SSH client asks for. The constructor
 * makes fresh keys, binds, and starts the thread last. Serve accepts a connection,
 * HandleConnection takes it through key exchange, login, channel and exec in that order, and
 * RunCommand carries bytes until the command's output ends. The server thread and the tests share
 * the command log under mutex_ and the atomic stopping_; the port and keys are set before the
 * thread starts and only read while it runs.
 */
#include "support/GitSshServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <libssh/server.h>

namespace drelk::test {
namespace {

ssh_key GenerateKey() {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) throw std::runtime_error("ssh_pki_generate");
  return key;
}

std::string PublicBase64(ssh_key key) {
  char* text = nullptr;
  ssh_pki_export_pubkey_base64(key, &text);
  std::string result = text ? text : "";
  ssh_string_free_char(text);
  return result;
}

// Moves bytes between the channel and the command until the command ends, then sends its
// exit status and closes the channel.
void RunCommand(ssh_session session, ssh_channel channel, const std::string& command, const std::string& cwd) {
  // Close-on-exec keeps the raw pipe ends out of the shell, while the dup2 copies on 0 and 1
  // survive. Without it the command would hold the write end of its own input and never see end of
  // file there.
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    // 126 reports a folder that can't be entered, 127 a shell that didn't start. _exit leaves the
    // exit handlers copied from the test program unrun.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  int input = toChild[1];
  char buffer[32768];
  for (;;) {
    if (input >= 0) {
      const int got = ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, 0);
      if (got > 0) {
        for (int done = 0; done < got;) {
          const ssize_t put = ::write(input, buffer + done, static_cast<size_t>(got - done));
          if (put <= 0) break;
          done += static_cast<int>(put);
        }
      } else if (got == SSH_ERROR || ssh_channel_is_eof(channel)) {
        ::close(input);
        // -1 marks the input as closed, so it is neither read for again nor closed twice. Commands
        // that read to end of file need this close to finish.
        input = -1;
      }
    }
    pollfd entry{fromChild[0], POLLIN, 0};
    // The 10 ms limit brings the loop back to the channel while the command is silent, as it may
    // be waiting for input.
    if (::poll(&entry, 1, 10) > 0) {
      const ssize_t got = ::read(fromChild[0], buffer, sizeof buffer);
      // A read of 0 comes once no process holds the output pipe, so a background job that keeps
      // stdout open prolongs the loop past the shell's own exit.
      if (got <= 0) break;
      for (ssize_t done = 0; done < got;) {
        const int put = ssh_channel_write(channel, buffer + done, static_cast<uint32_t>(got - done));
        if (put <= 0) break;
        done += put;
      }
    }
  }
  if (input >= 0) ::close(input);
  ::close(fromChild[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // "exit 3" sends 3; a command killed by a signal has no exit code and sends 255. The status has
  // to go out before the channel closes.
  ssh_channel_request_send_exit_status(channel, WIFEXITED(status) ? WEXITSTATUS(status) : 255);
  ssh_channel_send_eof(channel);
  ssh_channel_close(channel);
  (void)session;
}

}  // namespace

GitSshServer& GitSshServer::Shared() {
  static GitSshServer server;
  return server;
}

GitSshServer::GitSshServer() {
  root_ = dir_ / "srv";
  std::filesystem::create_directories(root_);
  ssh_init();
  ssh_key hostKey = GenerateKey();
  ssh_key clientKey = GenerateKey();
  ssh_key otherKey = GenerateKey();
  clientKey_ = dir_ / "id_ed25519";
  // Written without a passphrase, so no client has to prompt for one. The 0600 mode matters
  // because OpenSSH refuses private keys that others can read.
  if (ssh_pki_export_privkey_file(clientKey, nullptr, nullptr, nullptr, clientKey_.c_str()) != SSH_OK)
    throw std::runtime_error("export client key");
  ::chmod(clientKey_.c_str(), 0600);
  ssh_key publicKey = nullptr;
  ssh_pki_export_privkey_to_pubkey(clientKey, &publicKey);
  authorizedKey_ = publicKey;
  ssh_key_free(clientKey);
  // Only the public text of this key is kept. It never becomes the host key, so a known_hosts line
  // built from it mismatches the server.
  otherKeyBase64_ = PublicBase64(otherKey);
  ssh_key_free(otherKey);

  ssh_bind bind = ssh_bind_new();
  bind_ = bind;
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
  // Port 0 lets the system pick a free port; getsockname below reads back which one, for port_ and
  // the known_hosts line.
  const unsigned int anyPort = 0;
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &anyPort);
  // Taken before the import, after which the bind holds hostKey; hence no ssh_key_free for it
  // here.
  const std::string hostKeyBase64 = PublicBase64(hostKey);
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey) != SSH_OK)
    throw std::runtime_error("import host key");
  if (ssh_bind_listen(bind) != SSH_OK) throw std::runtime_error(std::string("listen: ") + ssh_get_error(bind));
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  knownHostsLine_ = "[127.0.0.1]:" + std::to_string(port_) + " ssh-ed25519 " + hostKeyBase64 + "\n";
  thread_ = std::thread([this] { Serve(); });
}

GitSshServer::~GitSshServer() {
  stopping_ = true;
  // The join comes before the frees because Serve and HandleConnection still use bind_ and
  // authorizedKey_.
  if (thread_.joinable()) thread_.join();
  ssh_bind_free(static_cast<ssh_bind>(bind_));
  ssh_key_free(static_cast<ssh_key>(authorizedKey_));
}

std::string GitSshServer::OtherKnownHostsLine() const {
  return "[127.0.0.1]:" + std::to_string(port_) + " ssh-ed25519 " + otherKeyBase64_ + "\n";
}

std::vector<std::string> GitSshServer::commands() const {
  std::lock_guard guard(mutex_);
  return commands_;
}

void GitSshServer::ClearCommands() {
  std::lock_guard guard(mutex_);
  commands_.clear();
}

void GitSshServer::Serve() {
  auto bind = static_cast<ssh_bind>(bind_);
  while (!stopping_) {
    pollfd entry{ssh_bind_get_fd(bind), POLLIN, 0};
    // Waking every 100 ms lets an idle server notice stopping_ without a connection arriving.
    if (::poll(&entry, 1, 100) <= 0) continue;
    ssh_session session = ssh_new();
    if (ssh_bind_accept(bind, session) == SSH_OK) HandleConnection(session);
    ssh_disconnect(session);
    ssh_free(session);
  }
}

// Returns at any failed step without cleaning up the session, since Serve disconnects and frees it
// afterwards.
void GitSshServer::HandleConnection(void* raw) {
  auto session = static_cast<ssh_session>(raw);
  long timeout = 10;
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
  if (ssh_handle_key_exchange(session) != SSH_OK) return;
  bool authenticated = false;
  ssh_channel channel = nullptr;
  while (!stopping_) {
    ssh_message message = ssh_message_get(session);
    if (!message) return;
    const int type = ssh_message_type(message);
    const int subtype = ssh_message_subtype(message);
    bool handled = false;
    if (type == SSH_REQUEST_AUTH) {
      const char* user = ssh_message_auth_user(message);
      const bool rightUser = user && std::string(user) == kUser;
      // The peer answers through libssh's message interface, which the library marks as
      // deprecated in favour of its server callbacks; it is what this small peer needs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      if (subtype == SSH_AUTH_METHOD_PASSWORD) {
        const char* password = ssh_message_auth_password(message);
        if (rightUser && password && std::string(password) == kPassword) {
          ssh_message_auth_reply_success(message, 0);
          authenticated = handled = true;
        }
      } else if (subtype == SSH_AUTH_METHOD_PUBLICKEY && rightUser) {
        ssh_key offered = ssh_message_auth_pubkey(message);
        if (ssh_key_cmp(offered, static_cast<ssh_key>(authorizedKey_), SSH_KEY_CMP_PUBLIC) == 0) {
          const auto state = ssh_message_auth_publickey_state(message);
          // Public-key login takes two rounds: NONE is the client asking whether this key would
          // do, VALID is a request whose signature libssh has checked. Only the second logs in.
          if (state == SSH_PUBLICKEY_STATE_NONE) {
            ssh_message_auth_reply_pk_ok_simple(message);
            handled = true;
          } else if (state == SSH_PUBLICKEY_STATE_VALID) {
            ssh_message_auth_reply_success(message, 0);
            authenticated = handled = true;
          }
        }
      }
#pragma GCC diagnostic pop
      if (!handled) {
        // A refused attempt names both methods and leaves the loop running, so the client can try
        // again on the same connection.
        ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
        ssh_message_reply_default(message);
        handled = true;
      }
    } else if (authenticated && type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
      channel = ssh_message_channel_request_open_reply_accept(message);
      handled = channel != nullptr;
    } else if (channel && type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC) {
      const std::string command = ssh_message_channel_request_command(message);
      {
        // Logged before the reply and the run, so a client that has seen its command accepted
        // finds it in commands().
        std::lock_guard guard(mutex_);
        commands_.push_back(command);
      }
      ssh_message_channel_request_reply_success(message);
      // The return below skips the free at the loop's end, so the message goes here; the command
      // text is already copied.
      ssh_message_free(message);
      RunCommand(session, channel, command, root_.string());
      ssh_channel_free(channel);
      return;
    }
    if (!handled) ssh_message_reply_default(message);
    ssh_message_free(message);
  }
}

}  // namespace drelk::test
