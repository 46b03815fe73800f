// The download through libcurl. libcurl reads the proxy settings from the
// environment (http_proxy, https_proxy, no_proxy) by itself.
#include "firmware/http_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>

namespace tirlo {
namespace {

// The state AppendPiece needs between calls. The buffer belongs to the caller of FetchBounded;
// Overflow lets ErrorText tell a reached limit from other write errors.
struct TSink {
  std::vector<uint8_t>* Buffer;
  size_t MaxSize;
  bool Overflow = false;
};

size_t AppendPiece(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TSink*>(user);
  const size_t n = size * count;
  // The check comes before the copy and covers the whole piece: with a limit of 100 and 90 bytes
  // held, a piece of 16 is refused entirely. Bytes in the buffer before the transfer count too.
  if (sink->Buffer->size() + n > sink->MaxSize) {
    sink->Overflow = true;
    return 0;  // ends the transfer as failed
  }
  sink->Buffer->insert(sink->Buffer->end(), data, data + n);
  return n;
}

// Needs the handle still open, because the HTTP status is read from it. A write error without
// Overflow ends in libcurl's own text.
std::string ErrorText(CURL* curl, CURLcode result, const TSink& sink) {
  long status = 0;
  switch (result) {
    case CURLE_WRITE_ERROR:
      if (sink.Overflow) return fmt::format("the server sent more than {} bytes", sink.MaxSize);
      break;
    case CURLE_FILESIZE_EXCEEDED: return fmt::format("the server announced more than {} bytes", sink.MaxSize);
    // The connect, low-speed and total time limits set in FetchBounded all end with this code.
    case CURLE_OPERATION_TIMEDOUT: return "the server stalled (time-out)";
    case CURLE_UNSUPPORTED_PROTOCOL: return "a redirect to another scheme was refused";
    case CURLE_PARTIAL_FILE: return "the transfer ended early (truncated)";
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return fmt::format("cannot reach the server ({})", curl_easy_strerror(result));
    case CURLE_HTTP_RETURNED_ERROR:
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      return fmt::format("the server answered with HTTP status {}", status);
    default: break;
  }
  return curl_easy_strerror(result);
}

}  // namespace

bool FetchHttp(const std::string& url, const TDownloadLimits& limits, std::vector<uint8_t>& buffer) {
  return FetchBounded(url, limits, kMaxDownloadSize, buffer).Ok();
}

TFetchResult FetchBounded(const std::string& url, const TDownloadLimits& limits, size_t maxSize,
                          std::vector<uint8_t>& buffer) {
  const bool secure = url.starts_with("https://");
  if (!secure && !url.starts_with("http://")) return {"only http and https addresses are fetched"};
  CURL* curl = curl_easy_init();
  if (!curl) return {"libcurl cannot start a transfer"};
  TSink sink{&buffer, maxSize};
  // libcurl keeps only a pointer to this list, so it must live until the transfer is over.
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Turns statuses of 400 and above into a failure; without it the body of a 404 page would land
  // in the buffer as if it were the download.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Once on https, a redirect stays there.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // Ends the transfer early when the server announces its size; AppendPiece enforces the same
  // limit when it does not.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxSize));
  // Keeps libcurl from using signals for its time-outs, which do not mix with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.ConnectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.LowSpeedBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.LowSpeedTime.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.TotalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadPieceSize));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendPiece);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode result = curl_easy_perform(curl);
  TFetchResult outcome;
  // Must come before the cleanup, which frees the handle that ErrorText queries. After a failure
  // the buffer may still hold the pieces received so far.
  if (result != CURLE_OK) outcome.Error = ErrorText(curl, result, sink);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return outcome;
}

}  // namespace tirlo
