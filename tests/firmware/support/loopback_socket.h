#pragma once
// The few socket calls of the test HTTP server, on 127.0.0.1; implemented
// once per system (support/posix/, support/win32/).
#include <cstddef>
#include <cstdint>

namespace tirlo::test {

// A socket handle, or kNoSocket.
using TSocket = intptr_t;
inline constexpr TSocket kNoSocket = -1;

// A listening socket on a port the system picks (written to port).
TSocket ListenOnLoopback(uint16_t& port);
// Whether the socket has something to read (or a connection to accept)
// within timeoutMs.
bool WaitReadable(TSocket socket, int timeoutMs);
TSocket AcceptClient(TSocket listener);
// Bytes received or sent; 0 or less when the connection ended or failed.
long ReceiveSome(TSocket socket, char* data, size_t size);
long SendSome(TSocket socket, const char* data, size_t size);
void CloseSocket(TSocket socket);

}  // namespace tirlo::test
