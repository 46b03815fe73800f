/*
 * Runs a listener on a thread of its own and answers clients one after another. The constructor
 * listens and starts Serve, which hands each accepted client to Answer; the destructor sets fStop,
 * which the loops of Serve, Stall and SendForever watch. The tables of paths do not change after
 * construction and are read without a lock, while fRequests is shared with the test's thread and
 * guarded by fLock.
 */
#include "firmware/support/local_http_server.h"

#include <algorithm>
#include <stdexcept>

namespace tirlo::test {

TLocalHttpServer::TLocalHttpServer(std::map<std::string, std::string> files,
                                   std::map<std::string, size_t> stalls, std::map<std::string, std::string> raw,
                                   std::set<std::string> endless)
    : fFiles(std::move(files)), fStalls(std::move(stalls)), fRaw(std::move(raw)), fEndless(std::move(endless)) {
  // Listening comes before the thread starts, so fPort is set once the constructor returns, and a
  // failed listen throws with no thread to join.
  fListener = ListenOnLoopback(fPort);
  if (fListener == kNoSocket) throw std::runtime_error("test HTTP server cannot listen");
  fThread = std::thread([this] { Serve(); });
}

TLocalHttpServer::~TLocalHttpServer() {
  // The listener is closed after the join because Serve uses it until the thread ends.
  fStop = true;
  fThread.join();
  CloseSocket(fListener);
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
    if (!WaitReadable(fListener, 50)) continue;
    const TSocket client = AcceptClient(fListener);
    if (client == kNoSocket) continue;
    Answer(client);
    CloseSocket(client);
  }
}

void TLocalHttpServer::Answer(TSocket client) {
  std::string head;
  char buf[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const long n = ReceiveSome(client, buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  {
    // The head is stored before the answer goes out, so a client that has its answer finds its
    // request in Requests().
    std::lock_guard<std::mutex> lock(fLock);
    fRequests.push_back(head);
  }
  // For "GET /a HTTP/1.0" start is 4 and the next space is at 6, which gives "/a".
  const size_t start = head.find(' ') + 1;
  const std::string path = head.substr(start, head.find(' ', start) - start);
  if (auto raw = fRaw.find(path); raw != fRaw.end()) {
    SendAll(client, raw->second);
    return;
  }
  if (fEndless.contains(path)) {
    SendForever(client);
    return;
  }
  auto it = fFiles.find(path);
  std::string answer = it == fFiles.end()
                           ? std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                           : "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                                 "\r\n\r\n" + it->second;
  auto stall = fStalls.find(path);
  // min keeps resize from padding a short answer with zero bytes. With a limit of 0 there is
  // nothing to send, SendAll returns true at once and Stall holds the connection open.
  if (stall != fStalls.end()) answer.resize(std::min(answer.size(), stall->second));
  if (SendAll(client, answer) && stall != fStalls.end()) Stall(client);
}

bool TLocalHttpServer::SendAll(TSocket client, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const long n = SendSome(client, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void TLocalHttpServer::SendForever(TSocket client) {
  if (!SendAll(client, "HTTP/1.0 200 OK\r\n\r\n")) return;
  const std::string piece(16384, 'x');
  while (!fStop && SendAll(client, piece)) {
  }
}

void TLocalHttpServer::Stall(TSocket client) {
  char buf[256];
  while (!fStop) {
    if (!WaitReadable(client, 50)) continue;
    if (ReceiveSome(client, buf, sizeof buf) <= 0) return;
  }
}

}  // namespace tirlo::test
