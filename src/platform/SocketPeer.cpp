#include "platform/SocketPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace drelk {
namespace {

struct Ends {
  sockaddr_in local{};
  sockaddr_in remote{};
};

bool GetEnds(int fd, Ends& ends) {
  socklen_t len = sizeof ends.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &len) != 0 || ends.local.sin_family != AF_INET)
    return false;
  len = sizeof ends.remote;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.remote), &len) == 0 && ends.remote.sin_family == AF_INET;
}

std::optional<uid_t> ByNetlink(const Ends& ends) {
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The peer's socket sees the connection the other way round.
  message.request.id.idiag_sport = ends.remote.sin_port;
  message.request.id.idiag_dport = ends.local.sin_port;
  message.request.id.idiag_src[0] = ends.remote.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<uid_t> uid;
  if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t n = ::recv(nl, buffer, sizeof buffer, 0);
    if (n > 0) {
      auto* reply = reinterpret_cast<nlmsghdr*>(buffer);
      int left = static_cast<int>(n);
      for (; NLMSG_OK(reply, left); reply = NLMSG_NEXT(reply, left)) {
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;
        const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        if (diag->id.idiag_sport == ends.remote.sin_port && diag->id.idiag_dport == ends.local.sin_port) {
          uid = diag->idiag_uid;
          break;
        }
      }
    }
  }
  ::close(nl);
  return uid;
}

std::string HexEnd(const sockaddr_in& end) {
  char text[32];
  // The kernel prints the address as the host-order word of the network-order bytes.
  std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(end.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(end.sin_port)));
  return text;
}

std::optional<uid_t> ByProcTable(const Ends& ends) {
  std::ifstream table("/proc/net/tcp");
  if (!table) return std::nullopt;
  const std::string local = HexEnd(ends.remote), remote = HexEnd(ends.local);
  std::string line;
  std::getline(table, line);  // the column heads
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> from >> to >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (from == local && to == remote) return static_cast<uid_t>(std::stoul(uid));
  }
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> LoopbackPeerUid(int fd) {
  Ends ends;
  if (!GetEnds(fd, ends)) return std::nullopt;
  if (auto uid = ByNetlink(ends)) return uid;
  return ByProcTable(ends);
}

}  // namespace drelk
