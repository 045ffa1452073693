/*
 * Checks names and TCP ports through Winsock. Both public functions call winsockReady first,
 * because lookups and sockets fail until WSAStartup has run. tcpConnect then resolves the host,
 * fixes one deadline for all addresses and passes each socket, once it is non-blocking, to
 * connectBefore until one connects; otherwise the last error is returned. Lookups return their
 * error code themselves, whereas socket calls leave it for socketErrorCode.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>

#include "platform/net_probe.h"
#include "platform/windows_text.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;

// Winsock needs starting once per process; this program never stops it.
[[nodiscard]] Result<void> winsockReady() {
  // A static local is initialised once even when several threads arrive together. Later calls
  // reuse the stored code, so a failed start is not tried again.
  static const int rc = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return windowsFailure("WSAStartup", static_cast<unsigned long>(rc));
  return {};
}

// A failed Winsock call reports through WSAGetLastError rather than GetLastError.
unsigned long socketErrorCode() { return static_cast<unsigned long>(WSAGetLastError()); }

// Connects the non-blocking socket `s` before `deadline`. A failed connect shows in the
// exception set of select (WSAPoll missed it before Windows 10 2004).
[[nodiscard]] Result<void> connectBefore(SOCKET s, const addrinfo& to, Clock::time_point deadline,
                                         const std::string& where) {
  if (connect(s, to.ai_addr, static_cast<int>(to.ai_addrlen)) == 0) return {};
  // For a non-blocking connect this code means that the attempt is under way, not that it failed.
  if (WSAGetLastError() != WSAEWOULDBLOCK)
    return windowsFailure("connect", where, socketErrorCode());
  for (;;) {
    // Rounding up keeps a last fraction of a millisecond from counting as a time-out.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("connect " + where + ": i/o timeout");
    // select overwrites the sets it is given, so they are built afresh for each wait.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Splits the wait into seconds and microseconds: 1500 ms becomes 1 and 500000.
    timeval wait{static_cast<long>(left.count() / 1000),
                 static_cast<long>(left.count() % 1000) * 1000};
    // Winsock ignores the first argument, which is why 0 will do.
    int n = select(0, nullptr, &writable, &failed, &wait);
    if (n == SOCKET_ERROR) return windowsFailure("select", socketErrorCode());
    if (n == 0) continue;  // the deadline check above ends the wait
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
      return windowsFailure("getsockopt", socketErrorCode());
    // The exception set alone is enough to count as a failure. If SO_ERROR is still 0 then,
    // WSAECONNREFUSED is reported so that the error carries a code.
    if (err != 0 || FD_ISSET(s, &failed))
      return windowsFailure("connect", where,
                            static_cast<unsigned long>(err ? err : WSAECONNREFUSED));
    return {};
  }
}

}  // namespace

Result<void> tcpConnect(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
  if (auto ready = winsockReady(); !ready) return ready;
  std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return windowsFailure("lookup", host, static_cast<unsigned long>(rc));
  // Owns the address list until the function returns, whichever way it does.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);

  const std::string where = host + ":" + service;
  auto deadline = Clock::now() + limit;
  Error last{"connect " + where + ": no address"};
  for (const addrinfo* a = found; a; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = windowsError("socket", socketErrorCode());
      continue;
    }
    u_long nonBlocking = 1;
    // Either error is stored before closesocket runs, which could replace the thread's last
    // Winsock error. A socket that cannot be made non-blocking is not connected at all, since a
    // blocking connect would ignore the deadline.
    auto connected = ioctlsocket(s, FIONBIO, &nonBlocking) == 0
                         ? connectBefore(s, *a, deadline, where)
                         : Result<void>(windowsFailure("ioctlsocket", socketErrorCode()));
    closesocket(s);
    if (connected) return {};
    last = connected.error();
  }
  return std::unexpected(last);
}

Result<void> resolveHost(const std::string& name) {
  if (auto ready = winsockReady(); !ready) return ready;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0)
    return windowsFailure("lookup", name, static_cast<unsigned long>(rc));
  // Only the success of the lookup matters, so the addresses are released unread.
  freeaddrinfo(found);
  return {};
}

}  // namespace tarvo
