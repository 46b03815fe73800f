/*
 * Wraps poll and the BSD socket calls for the test server, with descriptors carried as TSocket and
 * failures turned into kNoSocket, false or a negative count.
 */
#include "firmware/support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tirlo::test {

TSocket ListenOnLoopback(uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener);
    return kNoSocket;
  }
  port = ntohs(addr.sin_port);
  return listener;
}

bool WaitReadable(TSocket socket, int timeoutMs) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  // A closed or failed connection also makes poll return above 0, so the caller learns of it from
  // the next receive.
  return ::poll(&p, 1, timeoutMs) > 0;
}

TSocket AcceptClient(TSocket listener) {
  const int client = ::accept(static_cast<int>(listener), nullptr, nullptr);
  return client < 0 ? kNoSocket : client;
}

long ReceiveSome(TSocket socket, char* data, size_t size) { return ::recv(static_cast<int>(socket), data, size, 0); }

long SendSome(TSocket socket, const char* data, size_t size) {
  // Without MSG_NOSIGNAL, sending to a client that has left would raise SIGPIPE, which by default
  // ends the test program; with it send returns -1.
  return ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
}

void CloseSocket(TSocket socket) { ::close(static_cast<int>(socket)); }

}  // namespace tirlo::test
