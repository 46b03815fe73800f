// Serial number, wireless serial and device key text parsers on arbitrary text.
// A parsed text must print back to something that parses to the same bytes.
#include "common/serial_number.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tirlo::TSerialNum sn;
  if (sn.FromStr(text)) {
    tirlo::TSerialNum back;
    // Wireless numbers whose model has no text print as a bare number.
    if (!sn.IsWireless() || !sn.GetWireless().ModelSubStr().empty()) {
      if (!back.FromStr(sn.ToStr()) || !back.SameAs(sn)) std::abort();
    }
  }
  sn.SameAs(text);
  if (sn.FromCode128(text)) {
    tirlo::TSerialNum back;
    if (!sn.IsWireless() && (!back.FromCode128(sn.Code128()) || !back.SameAs(sn))) std::abort();
  }
  tirlo::TWirelessSerialNum ws;
  ws.FromStr(text);
  ws.FromCode128(text);
  tirlo::TDeviceKey key;
  key.FromStr(text);
  return 0;
}
