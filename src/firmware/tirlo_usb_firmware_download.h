#pragma once
// How long the single-image download (TTirloUsbFirmware::DownloadFromInternet)
// waits for a server. A server that stops sending is given up on, and the
// download fails as any other failed download does.
#include <chrono>

namespace tirlo {

struct TDownloadLimits {
  std::chrono::milliseconds ConnectTimeout{30000};
  // A transfer slower than LowSpeedBytesPerSecond for LowSpeedTime (whole
  // seconds; 0: no such limit) is given up, whether the server stalls
  // before answering or in the middle of the file.
  long LowSpeedBytesPerSecond = 100;
  std::chrono::seconds LowSpeedTime{30};
  // The whole transfer, connection included; 0: no limit.
  std::chrono::milliseconds TotalTimeout{300000};
};

// The limits of the downloads to come. Set them before a download starts,
// not while one runs (tests shorten them).
const TDownloadLimits& DownloadLimits();
void SetDownloadLimits(const TDownloadLimits& limits);

}  // namespace tirlo
