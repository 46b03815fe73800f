/*
 * Does the test server's socket work through Winsock, converting between SOCKET and TSocket at
 * each call. ListenOnLoopback is the one function that starts Winsock, so it has to be called
 * before the others.
 */
#include "firmware/support/loopback_socket.h"

#include <winsock2.h>

namespace tirlo::test {
namespace {

// Winsock is started once for the test program and stays up.
bool StartWinsock() {
  // The initializer of the static runs once, even if threads call together, and its result is
  // kept, so a failed start is not tried again.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

SOCKET Native(TSocket socket) { return static_cast<SOCKET>(socket); }

}  // namespace

TSocket ListenOnLoopback(uint16_t& port) {
  if (!StartWinsock()) return kNoSocket;
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 has the system pick a port, which getsockname fetches.
  addr.sin_port = 0;
  int len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(listener);
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return static_cast<TSocket>(listener);
}

bool WaitReadable(TSocket socket, int timeoutMs) {
  WSAPOLLFD p{Native(socket), POLLRDNORM, 0};
  // WSAPoll also counts a hangup or an error as an event, so true can mean that the next receive
  // returns 0 or less.
  return ::WSAPoll(&p, 1, timeoutMs) > 0;
}

TSocket AcceptClient(TSocket listener) {
  const SOCKET client = ::accept(Native(listener), nullptr, nullptr);
  return client == INVALID_SOCKET ? kNoSocket : static_cast<TSocket>(client);
}

long ReceiveSome(TSocket socket, char* data, size_t size) {
  return ::recv(Native(socket), data, static_cast<int>(size), 0);
}

long SendSome(TSocket socket, const char* data, size_t size) {
  return ::send(Native(socket), data, static_cast<int>(size), 0);
}

void CloseSocket(TSocket socket) { ::closesocket(Native(socket)); }

}  // namespace tirlo::test
