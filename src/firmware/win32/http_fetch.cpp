// The download through WinINet. Its timeouts stand in for curl's limits:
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

void SetTimeouts(HINTERNET session, const TDownloadLimits& limits) {
  DWORD connect = ShortestLimit({limits.ConnectTimeout, limits.TotalTimeout});
  DWORD receive = ShortestLimit({limits.LowSpeedTime, limits.TotalTimeout});
  InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
  InternetSetOptionA(session, INTERNET_OPTION_SEND_TIMEOUT, &receive, sizeof receive);
  InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
}

bool StatusIsSuccess(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
    return false;
  }
  return status < 400;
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

}  // namespace

bool FetchHttp(const std::string& url, const TDownloadLimits& limits, std::vector<uint8_t>& buffer) {
  if (!IsHttpAddress(url)) return false;
  TInternetHandle session(InternetOpenA("tirlo-fwupd", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session.Get()) return false;
  SetTimeouts(session.Get(), limits);
  static const char kHeaders[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                      INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
  TSpeedWatch watch(limits);
  TInternetHandle request(
      InternetOpenUrlA(session.Get(), url.c_str(), kHeaders, sizeof kHeaders - 1, flags, 0));
  if (!request.Get() || !StatusIsSuccess(request.Get())) return false;
  std::vector<uint8_t> piece(kDownloadPieceSize);
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request.Get(), piece.data(), static_cast<DWORD>(piece.size()), &read)) return false;
    if (read == 0) return true;
    if (buffer.size() + read > kMaxDownloadSize) return false;
    buffer.insert(buffer.end(), piece.begin(), piece.begin() + read);
    if (!watch.Within(buffer.size())) return false;
  }
}

}  // namespace tirlo
