#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 for download tests: answers GET requests
// from a table of paths, 404 otherwise, one connection at a time.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tirlo::test {

class TLocalHttpServer {
 public:
  explicit TLocalHttpServer(std::map<std::string, std::string> files);
  ~TLocalHttpServer();
  TLocalHttpServer(const TLocalHttpServer&) = delete;
  TLocalHttpServer& operator=(const TLocalHttpServer&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string BaseAddress() const;
  // The request heads received so far.
  std::vector<std::string> Requests();

 private:
  void Serve();
  void Answer(int client);

  std::map<std::string, std::string> fFiles;
  int fListener = -1;
  uint16_t fPort = 0;
  std::atomic<bool> fStop{false};
  std::mutex fLock;
  std::vector<std::string> fRequests;
  std::thread fThread;
};

}  // namespace tirlo::test
