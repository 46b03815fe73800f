#include "firmware/tirlo_usb_firmware_download.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware/support/local_http_server.h"
#include "firmware/tirlo_usb_firmware.h"

namespace tirlo {
namespace {

using namespace std::chrono_literals;

// Download limits for one test, the previous ones restored afterwards.
class TLimitsScope {
 public:
  explicit TLimitsScope(const TDownloadLimits& limits) : fSaved(DownloadLimits()) { SetDownloadLimits(limits); }
  ~TLimitsScope() { SetDownloadLimits(fSaved); }
  TLimitsScope(const TLimitsScope&) = delete;
  TLimitsScope& operator=(const TLimitsScope&) = delete;

 private:
  TDownloadLimits fSaved;
};

// A server that accepts and then stops sending fails the download instead of
// holding it for ever, whether it stalls before answering or in the middle of
// the file, under either limit (shortened here; curl's low-speed check counts
// whole seconds).
TEST(FirmwareDownloadTest, StalledServerFailsTheDownload) {
  const std::string path = "/downloads/fw/" + TTirloUsbFirmware::DownloadFileName(0x20, 3);
  struct Case {
    const char* name;
    size_t sentBeforeStall;
    TDownloadLimits limits;
  };
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 4000\r\n\r\n";
  const Case cases[] = {
      {"silent, overall limit", 0, {5000ms, 0, 0s, 300ms}},
      {"mid-file, overall limit", head.size() + 100, {5000ms, 0, 0s, 300ms}},
      {"mid-file, low-speed limit", head.size() + 100, {5000ms, 1000, 1s, 0ms}},
  };
  for (const Case& c : cases) {
    test::TLocalHttpServer server({{path, std::string(4000, 'x')}}, {{path, c.sentBeforeStall}});
    TLimitsScope limits(c.limits);
    TTirloUsbFirmware fw;
    EXPECT_FALSE(fw.DownloadFromInternet(0x20, 3, server.BaseAddress())) << c.name;
    EXPECT_EQ(server.Requests().size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace tirlo
