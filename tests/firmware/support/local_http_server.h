#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 for download tests: answers GET requests
// from a table of paths, 404 otherwise, one connection at a time. A path in
// `stalls` gets only the first bytes of its answer (that many; 0: none) and
// then nothing more, until the client gives up or the server ends.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "firmware/support/loopback_socket.h"

namespace tirlo::test {

class TLocalHttpServer {
 public:
  explicit TLocalHttpServer(std::map<std::string, std::string> files,
                            std::map<std::string, size_t> stalls = {});
  ~TLocalHttpServer();
  TLocalHttpServer(const TLocalHttpServer&) = delete;
  TLocalHttpServer& operator=(const TLocalHttpServer&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string BaseAddress() const;
  // The request heads received so far.
  std::vector<std::string> Requests();

 private:
  void Serve();
  void Answer(TSocket client);

  // Waits until the client closes the connection or the server stops.
  void Stall(TSocket client);

  std::map<std::string, std::string> fFiles;
  std::map<std::string, size_t> fStalls;
  TSocket fListener = kNoSocket;
  uint16_t fPort = 0;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::vector<std::string> fRequests;
  std::thread fThread;
};

}  // namespace tirlo::test
