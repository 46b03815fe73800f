// Fetching a single image file from the maker's download server.
#include <curl/curl.h>
#include <fmt/format.h>

#include <vector>

#include "firmware/tirlo_usb_firmware.h"
#include "firmware/tirlo_usb_firmware_download.h"

namespace tirlo {
namespace {

TDownloadLimits& Limits() {
  static TDownloadLimits limits;
  return limits;
}

constexpr long kPieceSize = 10000;
// No image file comes near this; a larger answer is not an image.
constexpr size_t kMaxAnswerSize = 16u << 20;

size_t AppendPiece(char* data, size_t size, size_t count, void* user) {
  auto* buffer = static_cast<std::vector<uint8_t>*>(user);
  const size_t n = size * count;
  if (buffer->size() + n > kMaxAnswerSize) return 0;  // ends the transfer as failed
  buffer->insert(buffer->end(), data, data + n);
  return n;
}

bool Fetch(const std::string& url, std::vector<uint8_t>& buffer) {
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
  const TDownloadLimits& limits = Limits();
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.ConnectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.LowSpeedBytesPerSecond);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.LowSpeedTime.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.TotalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kPieceSize);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendPiece);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result == CURLE_OK;
}

}  // namespace

const TDownloadLimits& DownloadLimits() { return Limits(); }

void SetDownloadLimits(const TDownloadLimits& limits) { Limits() = limits; }

const std::string_view TTirloUsbFirmware::kDefaultDownloadBase = "https://www.tirlo.example/";

std::string TTirloUsbFirmware::DownloadFileName(uint16_t productId, uint16_t versionHW) {
  return fmt::format("pid{:04x}hw{:04x}.tirlousbfw", productId, versionHW);
}

bool TTirloUsbFirmware::DownloadFromInternet(uint16_t productId, uint16_t versionHW,
                                             std::string_view baseAddress) {
  std::string url(baseAddress);
  if (!url.empty() && url.back() != '/') url += '/';
  url += "downloads/fw/" + DownloadFileName(productId, versionHW);
  std::vector<uint8_t> buffer;
  if (!Fetch(url, buffer)) return false;
  try {
    LoadFromBytes(buffer);
    return Valid();
  } catch (...) {
    return false;
  }
}

}  // namespace tirlo
