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

}  // namespace tirlo
