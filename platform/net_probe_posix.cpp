/*
 * Checks names and TCP ports with getaddrinfo and non-blocking sockets. tcpConnect resolves the
 * host, fixes one deadline and walks the address list, handing each new socket to connectBefore
 * until one connects; if none does, the caller gets the last failure. resolveHost does the lookup
 * alone and discards the addresses.
 */
#include "platform/net_probe.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

Error lookupError(const std::string& name, int rc) {
  // EAI_SYSTEM means that the cause is in errno, which has to be read before another call changes
  // it.
  const char* text = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
  return Error{"lookup " + name + ": " + text};
}

// Connects the non-blocking socket `fd` before `deadline`.
[[nodiscard]] Result<void> connectBefore(int fd, const addrinfo& to, Clock::time_point deadline,
                                         const std::string& where) {
  if (connect(fd, to.ai_addr, to.ai_addrlen) == 0) return {};
  if (errno != EINPROGRESS) return posixFailure("connect", where);
  for (;;) {
    // Rounded up, so with 0.4 ms left poll waits 1 ms instead of the time counting as used up.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("connect " + where + ": i/o timeout");
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return posixFailure("poll");
    if (n == 0) continue;  // the deadline check above ends the wait
    // Being writable only says that the attempt has ended; SO_ERROR tells how, with 0 for a
    // connection.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return posixFailure("getsockopt");
    if (err != 0) return posixFailure("connect", where, err);
    return {};
  }
}

}  // namespace

Result<void> tcpConnect(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
  std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return std::unexpected(lookupError(host, rc));
  // Frees the whole list on every return below, so `found` stays valid throughout the loop.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);

  const std::string where = host + ":" + service;
  // Shared by all addresses: of a 3000 ms limit, a first address that fails after 2000 ms leaves
  // 1000 ms for the next.
  auto deadline = Clock::now() + limit;
  Error last{"connect " + where + ": no address"};
  for (const addrinfo* a = found; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = posixError("socket", errno);
      continue;
    }
    auto connected = connectBefore(fd, *a, deadline, where);
    // The error is already stored in `connected`, so close cannot disturb the errno it was made
    // from.
    close(fd);
    if (connected) return {};
    last = connected.error();
  }
  return std::unexpected(last);
}

Result<void> resolveHost(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0)
    return std::unexpected(lookupError(name, rc));
  freeaddrinfo(found);
  return {};
}

}  // namespace tarvo
