// The download through libcurl.
#include "firmware/http_fetch.h"

#include <curl/curl.h>

namespace tirlo {
namespace {

size_t AppendPiece(char* data, size_t size, size_t count, void* user) {
  auto* buffer = static_cast<std::vector<uint8_t>*>(user);
  const size_t n = size * count;
  if (buffer->size() + n > kMaxDownloadSize) return 0;  // ends the transfer as failed
  buffer->insert(buffer->end(), data, data + n);
  return n;
}

}  // namespace

bool FetchHttp(const std::string& url, const TDownloadLimits& limits, std::vector<uint8_t>& buffer) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
  headers = curl_slist_append(headers, "Pragma: no-cache");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.ConnectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.LowSpeedBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.LowSpeedTime.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.TotalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kDownloadPieceSize));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendPiece);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result == CURLE_OK;
}

}  // namespace tirlo
