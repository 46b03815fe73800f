#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 for download tests: answers GET requests
// from a table of paths, 404 otherwise, one connection at a time. A path in
// `stalls` gets only the first bytes of its answer (that many; 0: none) and
// then nothing more, until the client gives up or the server ends. A path
// in `raw` gets those bytes as the whole answer, head included (a redirect,
// a transfer cut short), and the connection closes. A path in `endless`
// gets a 200 answer without a length and bytes until the client leaves.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "firmware/support/loopback_socket.h"

namespace tirlo::test {

class TLocalHttpServer {
 public:
  explicit TLocalHttpServer(std::map<std::string, std::string> files,
                            std::map<std::string, size_t> stalls = {},
                            std::map<std::string, std::string> raw = {}, std::set<std::string> endless = {});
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
  bool SendAll(TSocket client, const std::string& bytes);
  void SendForever(TSocket client);

  std::map<std::string, std::string> fFiles;
  std::map<std::string, size_t> fStalls;
  std::map<std::string, std::string> fRaw;
  std::set<std::string> fEndless;
  TSocket fListener = kNoSocket;
  uint16_t fPort = 0;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::vector<std::string> fRequests;
  std::thread fThread;
};

}  // namespace tirlo::test
