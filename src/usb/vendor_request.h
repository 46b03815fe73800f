#pragma once
// USB setup packets and TVendorRequest, a self-contained vendor request that
// tools prepare, relay as text and perform through TCustomUsbDevice.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tirlo {

// The 8-byte USB setup packet.
struct VENDOR_REQUEST {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
};

constexpr std::size_t kSetupPacketSize = 8;
constexpr uint8_t kVendorRequestOut = 0x40;  // vendor request, host to device
constexpr uint8_t kVendorRequestIn = 0xC0;   // vendor request, device to host

constexpr bool IsDeviceToHost(const VENDOR_REQUEST& r) { return (r.bmRequestType & 0x80) != 0; }

// Setup packet <-> its 8 wire bytes (words little-endian).
VENDOR_REQUEST ParseSetupPacket(std::span<const uint8_t, kSetupPacketSize> bytes);
void WriteSetupPacket(const VENDOR_REQUEST& r, std::span<uint8_t, kSetupPacketSize> out);

// Readable form for traces, hex in upper case: "bmRequestType=0x40,
// bRequest=0x1A, wValue=2, wIndex=3, wLength=2[A,FF]"; the data part only
// for host-to-device packets.
std::string FormatVendorRequest(const VENDOR_REQUEST& r, std::span<const uint8_t> data);

class TVendorRequest {
 public:
  static constexpr uint32_t kDefaultTimeout = 10000;

  TVendorRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                 uint16_t wLength, uint32_t ATimeout);
  // From a raw setup packet; a host-to-device packet brings its wLength data
  // bytes after the header (as many of them as `buf` holds).
  explicit TVendorRequest(std::span<const uint8_t> buf);

  const VENDOR_REQUEST& Request() const { return fRequest; }
  // The OUT data block, wLength bytes (zero until filled by AddData).
  std::span<const uint8_t> DataOut() const { return fDataOut; }
  std::span<const uint8_t> ReturnedData() const { return fDataIn; }
  uint16_t ReturnedLen() const { return static_cast<uint16_t>(fDataIn.size()); }
  uint32_t Timeout() const { return fTimeout; }
  void SetTimeout(uint32_t value) { fTimeout = value; }
  int8_t Result() const { return fResult; }
  void SetResult(int8_t res) { fResult = res; }

  // Appends OUT data; wLength grows when the data no longer fits.
  void AddData(std::span<const uint8_t> d);
  void SetInputData(std::span<const uint8_t> d);
  // Copies min(ReturnedLen, buf.size()) bytes to buf and returns that count.
  std::size_t GetDataIn(std::span<uint8_t> buf) const;

  // Scrambled hexadecimal text of the request for text channels.
  std::string ToStr() const;
  // Rebuilds the request from ToStr's text; false (request unchanged) when the
  // text is malformed or damaged.
  bool FromStr(std::string_view s);

  std::string Describe() const { return FormatVendorRequest(fRequest, fDataOut); }

 private:
  VENDOR_REQUEST fRequest;
  std::vector<uint8_t> fDataOut;
  std::vector<uint8_t> fDataIn;
  std::size_t fDataPtr = 0;
  uint32_t fTimeout = kDefaultTimeout;
  int8_t fResult = 0;
};

}  // namespace tirlo
