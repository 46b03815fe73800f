#pragma once
// Device identities: the 8-byte serial number, the wireless sensor's serial
// number and the 8-byte device key, with all their text forms. Plain values:
// copied by assignment, compared bytewise; no operation throws.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tirlo {

// Model byte and 16-bit serial of a wireless sensor.
struct TWirelessSerialNum {
  uint8_t bModel = 0;
  uint16_t wSerial = 0;

  void Create(uint8_t model, uint16_t serial);
  // "M01", "01", ... for models 0-8; empty for the others.
  std::string ModelSubStr() const;
  // "WQ-M02-1234"; only the decimal serial when the model has no text.
  std::string ToStr() const;
  // Inverse of ToStr; fields are written as the parse goes, so a failed parse
  // may have changed them. The "WQ" prefix is not examined here.
  bool FromStr(std::string_view s);
  // "TIRLO_WQ" + low byte, high byte of wSerial and bModel in hex.
  std::string ToSsid() const;
  // 5 characters of 6 bits each, offset by 0x20.
  std::string Code128() const;
  bool FromCode128(std::string_view code);
};

// An 8-byte serial number, byte 0 first as the device sends it. The words
// w, l and q are little-endian views of the same bytes.
struct TSerialNum {
  std::array<uint8_t, 8> b{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  uint16_t w(int i) const;
  uint32_t l(int i) const;
  uint64_t q() const;
  void SetW(int i, uint16_t v);
  void SetL(int i, uint32_t v);
  void SetQ(uint64_t v);

  void Clear();
  bool IsEmpty() const;
  bool IsOk() const;
  bool IsWireless() const;
  bool IsSsid() const;
  void Wireless(uint8_t bModel, uint16_t wSerial);
  void Wireless(const TWirelessSerialNum& ws);
  TWirelessSerialNum GetWireless() const;
  bool SameAs(const TSerialNum& sn) const { return b == sn.b; }
  bool SameAs(std::string_view s) const;
  int CompareTo(const TSerialNum& sn) const;

  // Display text: the log's form and the parameter file's name.
  std::string ToStr() const;
  bool FromStr(std::string_view s);
  std::string ToSsid() const;
  std::string Code128() const;
  bool FromCode128(std::string_view code);

  bool operator==(const TSerialNum&) const = default;
};
using PSerialNum = TSerialNum*;

// The 8-byte key of a device's user access lock.
struct TDeviceKey {
  std::array<uint8_t, 8> b{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  uint16_t w(int i) const;
  uint64_t q() const;
  void SetQ(uint64_t v);

  void Clear();
  bool IsEmpty() const;
  bool IsOk() const;
  bool SameAs(const TDeviceKey& k) const { return b == k.b; }
  // The 8 bytes in decimal joined by "-".
  std::string ToStr() const;
  bool FromStr(std::string_view s);

  bool operator==(const TDeviceKey&) const = default;
};
using PDeviceKey = TDeviceKey*;

// The integer conversion used by the decimal text forms: leading blanks
// skipped, optional sign, decimal or hexadecimal after "$" or "0x"; anything
// else fails. The value must fit a 32-bit signed integer (hex: 32 bits).
bool TryParseInteger(std::string_view s, int32_t& value);

}  // namespace tirlo
