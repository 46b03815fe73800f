// The download through WinINet, with the system's proxy settings
// (INTERNET_OPEN_TYPE_PRECONFIG). Its timeouts stand in for curl's limits:
// the connection gets the connect limit, every wait for data the shortest
// of the low-speed time and the overall limit; between pieces the overall
// limit and the average speed over each low-speed period are checked.
#include "firmware/http_fetch.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>

namespace tirlo {
namespace {

using Clock = std::chrono::steady_clock;

class TInternetHandle {
 public:
  explicit TInternetHandle(HINTERNET handle) : fHandle(handle) {}
  ~TInternetHandle() {
    if (fHandle) InternetCloseHandle(fHandle);
  }
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;
  HINTERNET Get() const { return fHandle; }

 private:
  HINTERNET fHandle;
};

bool IsHttpAddress(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

// The shortest of the limits that are set (0: none), in milliseconds.
DWORD ShortestLimit(std::initializer_list<std::chrono::milliseconds> limits) {
  std::chrono::milliseconds shortest{0};
  for (auto limit : limits) {
    if (limit.count() > 0 && (shortest.count() == 0 || limit < shortest)) shortest = limit;
  }
  return shortest.count() == 0 ? INFINITE : static_cast<DWORD>(shortest.count());
}

// How long one wait for data may take.
DWORD ReceiveTimeout(const TDownloadLimits& limits) {
  return ShortestLimit({limits.LowSpeedTime, limits.TotalTimeout});
}

// Set on the request itself: a request does not take every limit from the
// session it belongs to.
void SetTimeouts(HINTERNET handle, const TDownloadLimits& limits) {
  DWORD connect = ShortestLimit({limits.ConnectTimeout, limits.TotalTimeout});
  DWORD receive = ReceiveTimeout(limits);
  InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
  InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
}

// The parts of an address that a request needs.
struct TAddress {
  std::string Host;
  std::string Path;  // with the query
  INTERNET_PORT Port = 0;
  bool Secure = false;
};

bool CrackAddress(const std::string& url, TAddress& address) {
  char host[256] = {}, path[2048] = {}, extra[2048] = {};
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = sizeof extra;
  if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  address.Host = host;
  address.Path = std::string(path) + extra;
  if (address.Path.empty()) address.Path = "/";
  address.Port = parts.nPort;
  address.Secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

// The transfer's limits between pieces: the overall time, and the average
// speed over each period of LowSpeedTime.
class TSpeedWatch {
 public:
  explicit TSpeedWatch(const TDownloadLimits& limits)
      : fLimits(limits), fStart(Clock::now()), fPeriodStart(fStart) {}

  bool Within(size_t received) {
    const auto now = Clock::now();
    if (fLimits.TotalTimeout.count() > 0 && now - fStart > fLimits.TotalTimeout) return false;
    if (fLimits.LowSpeedTime.count() == 0 || now - fPeriodStart < fLimits.LowSpeedTime) return true;
    const double seconds = std::chrono::duration<double>(now - fPeriodStart).count();
    const bool fastEnough = (received - fPeriodBytes) / seconds >= fLimits.LowSpeedBytesPerSecond;
    fPeriodStart = now;
    fPeriodBytes = received;
    return fastEnough;
  }

 private:
  const TDownloadLimits& fLimits;
  Clock::time_point fStart;
  Clock::time_point fPeriodStart;
  size_t fPeriodBytes = 0;
};

// One request without following redirects: its status, its Location when
// it redirects, and otherwise its body within maxSize.
struct TAnswer {
  std::string Error;
  DWORD Status = 0;
  std::string Location;
};

std::string QueryText(HINTERNET request, DWORD what) {
  char text[2048] = {};
  DWORD size = sizeof text - 1;
  if (!HttpQueryInfoA(request, what, text, &size, nullptr)) return {};
  return std::string(text, size);
}

TAnswer Failed(std::string error) {
  TAnswer answer;
  answer.Error = std::move(error);
  return answer;
}

bool IsRedirect(DWORD status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::string ReadBody(HINTERNET request, const TDownloadLimits& limits, size_t maxSize, std::vector<uint8_t>& buffer) {
  DWORD announced = 0;
  DWORD size = sizeof announced;
  const bool hasLength =
      HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced, &size, nullptr);
  if (hasLength && announced > maxSize) return "the server announced more than " + std::to_string(maxSize) + " bytes";
  TSpeedWatch watch(limits);
  std::vector<uint8_t> piece(kDownloadPieceSize);
  for (;;) {
    DWORD read = 0;
    const auto asked = Clock::now();
    if (!InternetReadFile(request, piece.data(), static_cast<DWORD>(piece.size()), &read)) {
      // Not every WinINet says ERROR_INTERNET_TIMEOUT: a read that failed
      // after waiting the whole receive time-out is a stall too.
      const bool waited = Clock::now() - asked >= std::chrono::milliseconds(ReceiveTimeout(limits)) * 9 / 10;
      return GetLastError() == ERROR_INTERNET_TIMEOUT || waited ? "the server stalled (time-out)"
                                                                : "the transfer ended early (truncated)";
    }
    if (read == 0) break;
    if (buffer.size() + read > maxSize) return "the server sent more than " + std::to_string(maxSize) + " bytes";
    buffer.insert(buffer.end(), piece.begin(), piece.begin() + read);
    if (!watch.Within(buffer.size())) return "the server stalled (time-out)";
  }
  if (hasLength && buffer.size() < announced) return "the transfer ended early (truncated)";
  return {};
}

TAnswer Request(const std::string& url, const TDownloadLimits& limits, size_t maxSize, std::vector<uint8_t>& buffer) {
  TAddress address;
  if (!IsHttpAddress(url) || !CrackAddress(url, address)) return Failed("only http and https addresses are fetched");
  TInternetHandle session(InternetOpenA("tirlo-fwupd", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session.Get()) return Failed("WinINet cannot open a session");
  SetTimeouts(session.Get(), limits);
  TInternetHandle connection(InternetConnectA(session.Get(), address.Host.c_str(), address.Port, nullptr, nullptr,
                                              INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection.Get()) return Failed("cannot reach the server");
  SetTimeouts(connection.Get(), limits);
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTO_REDIRECT;
  if (address.Secure) flags |= INTERNET_FLAG_SECURE;
  TInternetHandle request(HttpOpenRequestA(connection.Get(), "GET", address.Path.c_str(), nullptr, nullptr,
                                           nullptr, flags, 0));
  if (!request.Get()) return Failed("WinINet cannot make the request");
  SetTimeouts(request.Get(), limits);
  static const char kHeaders[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  if (!HttpSendRequestA(request.Get(), kHeaders, sizeof kHeaders - 1, nullptr, 0)) {
    return Failed(GetLastError() == ERROR_INTERNET_TIMEOUT ? "the server stalled (time-out)" : "cannot reach the server");
  }
  TAnswer answer;
  DWORD size = sizeof answer.Status;
  if (!HttpQueryInfoA(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &answer.Status, &size, nullptr))
    return Failed("the server's answer cannot be read");
  if (IsRedirect(answer.Status)) {
    answer.Location = QueryText(request.Get(), HTTP_QUERY_LOCATION);
    return answer;
  }
  if (answer.Status >= 400) {
    answer.Error = "the server answered with HTTP status " + std::to_string(answer.Status);
    return answer;
  }
  answer.Error = ReadBody(request.Get(), limits, maxSize, buffer);
  return answer;
}

// A redirect's target: an absolute address, or a path on the same server.
std::string RedirectTarget(const std::string& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const size_t host = from.find("://") + 3;
  const size_t path = from.find('/', host);
  const std::string origin = path == std::string::npos ? from : from.substr(0, path);
  return location.starts_with("/") ? origin + location : origin + "/" + location;
}

}  // namespace

bool FetchHttp(const std::string& url, const TDownloadLimits& limits, std::vector<uint8_t>& buffer) {
  return FetchBounded(url, limits, kMaxDownloadSize, buffer).Ok();
}

// Redirects are followed here, not by WinINet, so that each target's
// scheme is checked: http and https only, and never from https to http.
TFetchResult FetchBounded(const std::string& url, const TDownloadLimits& limits, size_t maxSize,
                          std::vector<uint8_t>& buffer) {
  std::string address = url;
  const bool secure = url.starts_with("https://");
  for (int redirects = 0; redirects <= 5; ++redirects) {
    buffer.clear();
    TAnswer answer = Request(address, limits, maxSize, buffer);
    if (!IsRedirect(answer.Status) || !answer.Error.empty()) {
      if (!answer.Error.empty()) buffer.clear();
      return {answer.Error};
    }
    if (answer.Location.empty()) return {"the server redirected without a target"};
    address = RedirectTarget(address, answer.Location);
    const bool toSecure = address.starts_with("https://");
    if ((!toSecure && !address.starts_with("http://")) || (secure && !toSecure))
      return {"a redirect to another scheme was refused"};
  }
  return {"too many redirects"};
}

}  // namespace tirlo
