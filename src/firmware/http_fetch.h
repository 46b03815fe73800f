#pragma once
// One HTTP(S) GET into memory, with the download limits; implemented once
// per system (curl/ with libcurl, win32/ with WinINet).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/tirlo_usb_firmware_download.h"

namespace tirlo {

// No image file comes near this; a larger answer is not an image.
inline constexpr size_t kMaxDownloadSize = 16u << 20;
// The size of the pieces read from the server.
inline constexpr size_t kDownloadPieceSize = 10000;

// Fetches url (http or https only, redirects followed) into buffer; false
// when the transfer fails, the server answers with an error status, a
// limit is reached or the answer is larger than kMaxDownloadSize.
bool FetchHttp(const std::string& url, const TDownloadLimits& limits, std::vector<uint8_t>& buffer);

// The outcome of FetchBounded: empty Error when the whole answer arrived;
// otherwise why not, in words for a person.
struct TFetchResult {
  std::string Error;
  bool Ok() const { return Error.empty(); }
};

// FetchHttp with a size bound of the caller's: an answer that announces or
// sends more than maxSize bytes is cut off and refused. Redirects stay on
// http and https, and one from https never leads to http. The system's
// proxy settings apply (the environment for libcurl, the system's settings
// for WinINet). Calling thread; blocks for the transfer, bounded by limits.
TFetchResult FetchBounded(const std::string& url, const TDownloadLimits& limits, size_t maxSize,
                          std::vector<uint8_t>& buffer);

}  // namespace tirlo
