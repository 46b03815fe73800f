// Fetching a single image file from the maker's download server.
#include <fmt/format.h>

#include <vector>

#include "firmware/http_fetch.h"
#include "firmware/tirlo_usb_firmware.h"
#include "firmware/tirlo_usb_firmware_download.h"

namespace tirlo {
namespace {

// Built on first use, so the limits exist even for a caller that runs during static
// initialization.
TDownloadLimits& Limits() {
  static TDownloadLimits limits;
  return limits;
}

}  // namespace

const TDownloadLimits& DownloadLimits() { return Limits(); }

void SetDownloadLimits(const TDownloadLimits& limits) { Limits() = limits; }

const std::string_view TTirloUsbFirmware::kDefaultDownloadBase = "https://www.tirlo.example/";

std::string TTirloUsbFirmware::DownloadFileName(uint16_t productId, uint16_t versionHW) {
  // Both numbers are padded to four lowercase hex digits: product 0x1A with hardware 0x200 gives
  // "pid001ahw0200.tirlousbfw".
  return fmt::format("pid{:04x}hw{:04x}.tirlousbfw", productId, versionHW);
}

bool TTirloUsbFirmware::DownloadFromInternet(uint16_t productId, uint16_t versionHW,
                                             std::string_view baseAddress) {
  std::string url(baseAddress);
  if (!url.empty() && url.back() != '/') url += '/';
  url += "downloads/fw/" + DownloadFileName(productId, versionHW);
  std::vector<uint8_t> buffer;
  // A failed fetch returns before this object is touched. After that, an exception while loading
  // and an image that is not valid both end in false.
  if (!FetchHttp(url, Limits(), buffer)) return false;
  try {
    LoadFromBytes(buffer);
    return Valid();
  } catch (...) {
    return false;
  }
}

}  // namespace tirlo
