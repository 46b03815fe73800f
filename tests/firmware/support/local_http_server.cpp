#include "firmware/support/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tirlo::test {

TLocalHttpServer::TLocalHttpServer(std::map<std::string, std::string> files,
                                   std::map<std::string, size_t> stalls)
    : fFiles(std::move(files)), fStalls(std::move(stalls)) {
  fListener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fListener < 0 || ::bind(fListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fListener, 4) != 0 ||
      ::getsockname(fListener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("test HTTP server cannot listen");
  fPort = ntohs(addr.sin_port);
  fThread = std::thread([this] { Serve(); });
}

TLocalHttpServer::~TLocalHttpServer() {
  fStop = true;
  fThread.join();
  ::close(fListener);
}

std::string TLocalHttpServer::BaseAddress() const {
  return "http://127.0.0.1:" + std::to_string(fPort) + "/";
}

std::vector<std::string> TLocalHttpServer::Requests() {
  std::lock_guard<std::mutex> lock(fLock);
  return fRequests;
}

void TLocalHttpServer::Serve() {
  while (!fStop) {
    pollfd p{fListener, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept(fListener, nullptr, nullptr);
    if (client < 0) continue;
    Answer(client);
    ::close(client);
  }
}

void TLocalHttpServer::Answer(int client) {
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(fLock);
    fRequests.push_back(head);
  }
  const size_t start = head.find(' ') + 1;
  const std::string path = head.substr(start, head.find(' ', start) - start);
  auto it = fFiles.find(path);
  std::string answer = it == fFiles.end()
                           ? std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                           : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                                 "\r\n\r\n" + it->second;
  auto stall = fStalls.find(path);
  if (stall != fStalls.end()) answer.resize(std::min(answer.size(), stall->second));
  for (size_t sent = 0; sent < answer.size();) {
    ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  if (stall != fStalls.end()) Stall(client);
}

void TLocalHttpServer::Stall(int client) {
  char buf[256];
  while (!fStop) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::recv(client, buf, sizeof buf, 0) <= 0) return;
  }
}

}  // namespace tirlo::test
