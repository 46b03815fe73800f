/*
 * Converts vendor requests between their fields, the 8-byte setup packet, a trace line and a
 * scrambled hexadecimal text. TVendorRequest keeps its OUT block exactly wLength bytes long, with
 * fDataPtr marking how much of it has been filled; AddData grows both block and wLength together.
 * ToStr and FromStr run the same TTextScrambler over lead byte, setup packet and data in that
 * order, then use its final key as a check byte. Returned data, timeout and result are not part of
 * the text.
 */
#include "usb/vendor_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "platform/secure_random.h"

namespace tirlo {

VENDOR_REQUEST ParseSetupPacket(std::span<const uint8_t, kSetupPacketSize> b) {
  VENDOR_REQUEST r;
  TByteReader reader(b);
  reader.ReadByte(r.bmRequestType);
  reader.ReadByte(r.bRequest);
  reader.ReadWord(r.wValue);
  reader.ReadWord(r.wIndex);
  reader.ReadWord(r.wLength);
  return r;
}

void WriteSetupPacket(const VENDOR_REQUEST& r, std::span<uint8_t, kSetupPacketSize> out) {
  TByteWriter writer(out);
  writer.WriteByte(r.bmRequestType);
  writer.WriteByte(r.bRequest);
  writer.WriteWord(r.wValue);
  writer.WriteWord(r.wIndex);
  writer.WriteWord(r.wLength);
}

std::string FormatVendorRequest(const VENDOR_REQUEST& r, std::span<const uint8_t> data) {
  std::string s = fmt::format("bmRequestType=0x{:X}, bRequest=0x{:X}, wValue={}, wIndex={}, wLength={}",
                              r.bmRequestType, r.bRequest, r.wValue, r.wIndex, r.wLength);
  if (!IsDeviceToHost(r) && r.wLength > 0) {
    s += '[';
    // The data may be shorter than wLength; only bytes that exist are printed.
    const auto shown = data.first(std::min<std::size_t>(r.wLength, data.size()));
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i > 0) s += ',';
      s += fmt::format("{:X}", shown[i]);
    }
    s += ']';
  }
  return s;
}

TVendorRequest::TVendorRequest(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                               uint16_t wIndex, uint16_t wLength, uint32_t ATimeout)
    : fRequest{bmRequestType, bRequest, wValue, wIndex, wLength},
      fDataOut(wLength),
      fTimeout(ATimeout) {}

TVendorRequest::TVendorRequest(std::span<const uint8_t> buf) {
  // Too short for a setup packet: the request keeps its zero fields and an empty block.
  if (buf.size() < kSetupPacketSize) return;
  fRequest = ParseSetupPacket(buf.first<kSetupPacketSize>());
  fDataOut.assign(fRequest.wLength, 0);
  if (!IsDeviceToHost(fRequest) && fRequest.wLength > 0) {
    const auto rest = buf.subspan(kSetupPacketSize);
    // Clipping to wLength means AddData never grows the block here. If buf holds fewer bytes, the
    // remainder stays zero and a later AddData continues after the copied part.
    AddData(rest.first(std::min<std::size_t>(fRequest.wLength, rest.size())));
  }
}

void TVendorRequest::AddData(std::span<const uint8_t> d) {
  // With wLength 4 and 3 bytes already added, 3 more need 6, so wLength and the block become 6.
  // Data that fits leaves wLength as it was.
  if (fDataPtr + d.size() > fRequest.wLength) {
    // wLength is a 16-bit field; data beyond it cannot be carried.
    const std::size_t fits = std::min<std::size_t>(d.size(), 0xFFFF - fDataPtr);
    d = d.first(fits);
    fRequest.wLength = static_cast<uint16_t>(fDataPtr + d.size());
    fDataOut.resize(fRequest.wLength);
  }
  std::copy(d.begin(), d.end(), fDataOut.begin() + static_cast<std::ptrdiff_t>(fDataPtr));
  fDataPtr += d.size();
}

void TVendorRequest::SetInputData(std::span<const uint8_t> d) {
  fDataIn.assign(d.begin(), d.end());
}

std::size_t TVendorRequest::GetDataIn(std::span<uint8_t> buf) const {
  const std::size_t n = std::min(fDataIn.size(), buf.size());
  std::copy_n(fDataIn.begin(), n, buf.begin());
  return n;
}

namespace {

// Mixing constant of the text scrambling; writer and reader must agree on it.
constexpr uint8_t kTextMix = 0x5A;
constexpr std::size_t kTextHeaderBytes = 9;  // random byte + setup packet
// Two digits for each of the 9 leading bytes plus two for the check byte: 20 digits for a request
// without data.
constexpr std::size_t kTextMinLength = 2 * kTextHeaderBytes + 2;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Running-key XOR over a byte sequence. The key advances by the plain byte, which Write has before
// and Read has after the XOR, so both sides stay in step as long as they handle the same bytes in
// the same order from a fresh object.
class TTextScrambler {
 public:
  void Write(uint8_t b, std::string& out) {
    PutHex(static_cast<uint8_t>(b ^ fKey), out);
    Advance(b);
  }
  uint8_t Read(uint8_t scrambled) {
    const uint8_t b = static_cast<uint8_t>(scrambled ^ fKey);
    Advance(b);
    return b;
  }
  uint8_t Check() const { return static_cast<uint8_t>(~fKey); }

  static void PutHex(uint8_t b, std::string& out) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
  }

 private:
  // From key 0, byte 0x10 is written as 10 and the key becomes 0x10 ^ 0x5A = 0x4A; a following
  // 0x40 is then written as 0A.
  void Advance(uint8_t b) { fKey = static_cast<uint8_t>(static_cast<uint8_t>(fKey + b) ^ kTextMix); }
  uint8_t fKey = 0;
};

std::optional<uint8_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> ParseHex(std::string_view s) {
  // An odd last digit would be ignored here; FromStr rejects odd lengths beforehand.
  std::vector<uint8_t> bytes(s.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto hi = HexDigit(s[2 * i]);
    const auto lo = HexDigit(s[2 * i + 1]);
    if (!hi || !lo) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(*hi << 4 | *lo);
  }
  return bytes;
}

uint8_t RandomLeadByte() {
  std::array<uint8_t, 1> b{0};
  SecureRandomBytes(b);
  return static_cast<uint8_t>(b[0] % 255);  // 0..254
}

}  // namespace

std::string TVendorRequest::ToStr() const {
  std::array<uint8_t, kSetupPacketSize> packet{};
  WriteSetupPacket(fRequest, packet);
  std::string out;
  out.reserve(kTextMinLength + 2 * fDataOut.size());
  TTextScrambler scrambler;
  // The lead byte carries no information, but it shifts the key for everything after it, so the
  // same request can give different texts.
  scrambler.Write(RandomLeadByte(), out);
  for (uint8_t b : packet) scrambler.Write(b, out);
  for (uint8_t b : fDataOut) scrambler.Write(b, out);
  TTextScrambler::PutHex(scrambler.Check(), out);
  return out;
}

bool TVendorRequest::FromStr(std::string_view s) {
  if (s.size() < kTextMinLength || s.size() % 2 != 0) return false;
  const auto bytes = ParseHex(s);
  if (!bytes) return false;
  TTextScrambler scrambler;
  std::array<uint8_t, kSetupPacketSize> packet{};
  // The value is not needed, but reading it advances the key to where the writer's was at the
  // setup packet.
  scrambler.Read((*bytes)[0]);
  for (std::size_t i = 0; i < kSetupPacketSize; ++i) packet[i] = scrambler.Read((*bytes)[1 + i]);
  const VENDOR_REQUEST request = ParseSetupPacket(packet);
  // Tested before the data is read, so the loop below cannot run past bytes. For wLength 2 the
  // text must have 20 + 4 = 24 digits.
  if (request.wLength > 0 && s.size() != kTextMinLength + 2u * request.wLength) return false;
  std::vector<uint8_t> data(request.wLength);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = scrambler.Read((*bytes)[kTextHeaderBytes + i]);
  if ((*bytes)[kTextHeaderBytes + data.size()] != scrambler.Check()) return false;
  // Members change only after the check byte has matched, which leaves the request untouched on
  // every failure.
  fRequest = request;
  fDataOut = std::move(data);
  // The whole block counts as filled, so a later AddData appends and raises wLength.
  fDataPtr = fDataOut.size();
  return true;
}

}  // namespace tirlo
