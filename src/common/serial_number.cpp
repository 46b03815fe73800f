/*
 * Converts the serial number, the wireless model and serial pair and the device key to and from
 * integers, text and barcode characters. The integer views go through bounded readers and writers,
 * and serial numbers and keys share one decimal parser and formatter. A serial number carries its
 * kind in its own bytes: a mark in byte 3 with a zero upper half means wireless, an all-ones upper
 * half with four non-blank bytes means SSID. ToStr tests for these two before it falls back to
 * eight decimal bytes.
 */
#include "common/serial_number.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace tirlo {
namespace {

// A reader or writer that starts `offset` bytes in; past the end (or
// before the start) every read gives nothing and every write writes nothing.
TByteReader ReaderAt(std::span<const uint8_t> bytes, int offset) {
  TByteReader reader(bytes);
  // A negative offset converts to a huge size_t and so is treated as a skip past the end.
  reader.Skip(static_cast<size_t>(offset));
  return reader;
}

TByteWriter WriterAt(std::span<uint8_t> bytes, int offset) {
  TByteWriter writer(bytes);
  writer.Skip(static_cast<size_t>(offset));
  return writer;
}

// Word i of the bytes, 0 past them.
uint16_t WordAt(std::span<const uint8_t> bytes, int i) {
  uint16_t v = 0;
  ReaderAt(bytes, 2 * i).ReadWord(v);
  return v;
}

uint64_t QuadOf(std::span<const uint8_t> bytes) {
  uint64_t v = 0;
  TByteReader(bytes).ReadQuad(v);
  return v;
}

constexpr uint8_t kWirelessMark = 0x57;  // 'W'
constexpr std::string_view kSsidPrefix = "TIRLO_";
constexpr std::string_view kModelTexts[] = {"M01", "01", "03", "M02", "02", "03V2", "05", "M02V2", "M02V3"};

bool HasNoBlankByte(const uint8_t* bytes, size_t count) {
  return std::none_of(bytes, bytes + count, [](uint8_t v) { return v == 0x00 || v == 0xFF; });
}

// Takes upper-case digits only: TryParseInteger folds lower case itself, while the SSID form
// refuses it.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keeps the low six bits and moves them to 0x20-0x5F, so callers can pass shifted values without
// masking them.
char Code6(unsigned value) { return static_cast<char>((value & 0x3F) + 0x20); }

unsigned Value6(char c) { return static_cast<uint8_t>(c) - 0x20u; }

// s.substr that never throws: text from `pos` (0-based), at most `count` chars.
std::string_view Copy(std::string_view s, size_t pos, size_t count = std::string_view::npos) {
  if (pos >= s.size()) return {};
  return s.substr(pos, count);
}

// The decimal form: seven components ending in "-", then at most three
// characters for byte 7. Bytes stored before a failing component stay stored.
bool ParseDecimalBytes(std::string_view s, std::array<uint8_t, 8>& bytes) {
  size_t pos = 0;
  int32_t value = 0;
  for (int i = 0; i < 7; ++i) {
    size_t dash = s.find('-', pos);
    // An empty component fails here. As the search stops at the first dash, none of these seven
    // components can carry a minus sign.
    if (dash == std::string_view::npos || dash == pos) return false;
    if (!TryParseInteger(s.substr(pos, dash - pos), value)) return false;
    // Only the low byte is kept: 300 is stored as 44.
    bytes[i] = static_cast<uint8_t>(value);
    pos = dash + 1;
  }
  if (!TryParseInteger(Copy(s, pos, 3), value)) return false;
  bytes[7] = static_cast<uint8_t>(value);
  return true;
}

std::string DecimalBytes(const std::array<uint8_t, 8>& bytes) {
  return fmt::format("{}-{}-{}-{}-{}-{}-{}-{}", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                     bytes[5], bytes[6], bytes[7]);
}

}  // namespace

// Reads sign, base prefix and digits in that order, and writes value only on success.
bool TryParseInteger(std::string_view s, int32_t& value) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A blank text, a lone sign or a bare prefix has no digits and fails.
  if (i == s.size()) return false;
  uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    char c = static_cast<char>(base == 16 && s[i] >= 'a' && s[i] <= 'f' ? s[i] - 32 : s[i]);
    int digit = HexDigitValue(c);
    if (digit < 0 || digit >= base) return false;
    magnitude = magnitude * base + digit;
    // Checked after each digit, so the magnitude stays within 32 bits and the next multiplication
    // cannot overflow 64.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  // Decimal allows one more on the negative side, down to -2147483648. Hexadecimal may use all 32
  // bits, so "$FFFFFFFF" gives -1.
  if (base == 10 && magnitude > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negating as unsigned avoids signed overflow for -2147483648.
  value = static_cast<int32_t>(negative ? 0u - bits : bits);
  return true;
}

// --- TWirelessSerialNum ---

void TWirelessSerialNum::Create(uint8_t model, uint16_t serial) {
  bModel = model;
  wSerial = serial;
}

std::string TWirelessSerialNum::ModelSubStr() const {
  return bModel < std::size(kModelTexts) ? std::string(kModelTexts[bModel]) : std::string();
}

std::string TWirelessSerialNum::ToStr() const {
  std::string model = ModelSubStr();
  // The bare serial has no dash, so FromStr does not read it back.
  if (model.empty()) return std::to_string(wSerial);
  return fmt::format("WQ-{}-{}", model, wSerial);
}

bool TWirelessSerialNum::FromStr(std::string_view s) {
  if (s.size() < 3 || s[2] != '-') return false;
  size_t dash = s.find('-', 3);
  // In "WQ-M02-1234" the second dash is at 6, which gives the model text "M02", index 3. A dash at
  // 3 would mean an empty model.
  if (dash == std::string_view::npos || dash < 4) return false;
  std::string_view model = s.substr(3, dash - 3);
  auto known = std::find(std::begin(kModelTexts), std::end(kModelTexts), model);
  // An unknown model text does not fail the parse; bModel keeps its earlier value.
  if (known != std::end(kModelTexts)) bModel = static_cast<uint8_t>(known - std::begin(kModelTexts));
  int32_t serial = 0;
  // Five characters are enough for 65535; further ones are ignored.
  if (!TryParseInteger(Copy(s, dash + 1, 5), serial)) return false;
  wSerial = static_cast<uint16_t>(serial);
  return true;
}

std::string TWirelessSerialNum::ToSsid() const {
  // Model 3 with serial 1234 (0x04D2) gives "TIRLO_WQD20403".
  return fmt::format("TIRLO_WQ{:02X}{:02X}{:02X}", wSerial & 0xFF, wSerial >> 8, bModel);
}

std::string TWirelessSerialNum::Code128() const {
  std::string code;
  // The model goes out as two nibbles, low one first, then the serial as 6, 6 and 4 bits. Serial
  // 1234 splits into 18, 19 and 0, and FromCode128 rebuilds it as 18 + 64 * 19.
  code += Code6(bModel & 0x0F);
  code += Code6(bModel >> 4);
  code += Code6(wSerial);
  code += Code6(wSerial >> 6);
  code += Code6(wSerial >> 12);
  return code;
}

bool TWirelessSerialNum::FromCode128(std::string_view code) {
  if (code.size() < 5) return false;
  bModel = static_cast<uint8_t>((Value6(code[0]) & 0x0F) + 16 * (Value6(code[1]) & 0x0F));
  wSerial = static_cast<uint16_t>((Value6(code[2]) & 0x3F) + 64 * (Value6(code[3]) & 0x3F) +
                                  4096 * (Value6(code[4]) & 0x0F));
  return true;
}

// --- TSerialNum ---

uint16_t TSerialNum::w(int i) const { return WordAt(b, i); }

uint32_t TSerialNum::l(int i) const {
  uint32_t v = 0;
  ReaderAt(b, 4 * i).ReadLong(v);
  return v;
}

uint64_t TSerialNum::q() const { return QuadOf(b); }

void TSerialNum::SetW(int i, uint16_t v) { WriterAt(b, 2 * i).WriteWord(v); }

void TSerialNum::SetL(int i, uint32_t v) { WriterAt(b, 4 * i).WriteLong(v); }

void TSerialNum::SetQ(uint64_t v) { TByteWriter(b).WriteQuad(v); }

void TSerialNum::Clear() { b.fill(0xFF); }

bool TSerialNum::IsEmpty() const { return q() == ~0ull; }

// The wireless test comes first because such a number has a zero upper half, which the blank test
// would refuse.
bool TSerialNum::IsOk() const { return IsWireless() || HasNoBlankByte(b.data(), 8); }

bool TSerialNum::IsWireless() const { return l(1) == 0 && b[3] == kWirelessMark; }

// The blank test keeps an empty number, all 0xFF, from counting as an SSID.
bool TSerialNum::IsSsid() const { return l(1) == 0xFFFFFFFF && HasNoBlankByte(b.data(), 4); }

// Sets all eight bytes, so nothing of an earlier number remains and IsWireless holds afterwards.
void TSerialNum::Wireless(uint8_t bModel, uint16_t wSerial) {
  SetW(0, wSerial);
  b[2] = bModel;
  b[3] = kWirelessMark;
  SetL(1, 0);
}

void TSerialNum::Wireless(const TWirelessSerialNum& ws) { Wireless(ws.bModel, ws.wSerial); }

// Does not check the kind; callers here test IsWireless first.
TWirelessSerialNum TSerialNum::GetWireless() const { return {b[2], w(0)}; }

// Compares the parsed bytes, so different spellings of one number match, such as "01" and "1" for
// a component.
bool TSerialNum::SameAs(std::string_view s) const {
  TSerialNum parsed;
  return parsed.FromStr(s) && SameAs(parsed);
}

// Byte 0 weighs most, so this order differs from that of q(), where byte 7 is the highest.
int TSerialNum::CompareTo(const TSerialNum& sn) const {
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] != sn.b[i]) return b[i] < sn.b[i] ? -1 : 1;
  }
  return 0;
}

std::string TSerialNum::ToStr() const {
  if (IsWireless()) return GetWireless().ToStr();
  if (IsSsid()) return ToSsid();
  return DecimalBytes(b);
}

bool TSerialNum::FromStr(std::string_view s) {
  if (s.starts_with("WQ")) {
    // Parsed into a temporary, so a failure leaves this number unchanged; the decimal form at the
    // end gives no such guarantee.
    TWirelessSerialNum ws;
    if (!ws.FromStr(s)) return false;
    Wireless(ws);
    return true;
  }
  if (s.starts_with(kSsidPrefix)) {
    std::string_view hex = s.substr(kSsidPrefix.size());
    // A wireless sensor's SSID also has eight characters after the prefix, but its "W" is not a
    // hexadecimal digit, so it is refused here.
    if (hex.size() != 8 || !std::all_of(hex.begin(), hex.end(), [](char c) { return HexDigitValue(c) >= 0; }))
      return false;
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(HexDigitValue(hex[2 * i]) * 16 + HexDigitValue(hex[2 * i + 1]));
    SetL(1, 0xFFFFFFFF);
    return true;
  }
  return ParseDecimalBytes(s, b);
}

std::string TSerialNum::ToSsid() const {
  if (IsWireless()) return GetWireless().ToSsid();
  // Only the first four bytes are shown, so the upper half of a full serial number cannot be
  // recovered from this text.
  return fmt::format("TIRLO_{:02X}{:02X}{:02X}{:02X}", b[0], b[1], b[2], b[3]);
}

std::string TSerialNum::Code128() const {
  if (IsWireless()) return GetWireless().Code128();
  // Each group of three bytes becomes three characters with their low six bits and a fourth with
  // their top two bits; the last group has two bytes, which makes 11 characters. A first byte of
  // 0xC1 gives 1 for its own character and adds 3 to the group's.
  auto hi2 = [this](int i) { return static_cast<unsigned>(b[i] >> 6); };
  std::string code;
  code += Code6(b[0]);
  code += Code6(b[1]);
  code += Code6(b[2]);
  code += Code6(hi2(0) + 4 * hi2(1) + 16 * hi2(2));
  code += Code6(b[3]);
  code += Code6(b[4]);
  code += Code6(b[5]);
  code += Code6(hi2(3) + 4 * hi2(4) + 16 * hi2(5));
  code += Code6(b[6]);
  code += Code6(b[7]);
  code += Code6(hi2(6) + 4 * hi2(7));
  return code;
}

bool TSerialNum::FromCode128(std::string_view code) {
  if (code.size() < 11) return false;
  // Characters of each byte, and the group character holding its two high bits.
  static constexpr int kByteChar[8] = {0, 1, 2, 4, 5, 6, 8, 9};
  static constexpr int kGroupChar[8] = {3, 3, 3, 7, 7, 7, 10, 10};
  for (int i = 0; i < 8; ++i) {
    // i % 3 is the byte's place in its group, giving a shift of 0, 2 or 4. For the 0xC1 example,
    // high is 3 and the byte becomes 1 + 64 * 3 = 193.
    unsigned high = (Value6(code[kGroupChar[i]]) >> (2 * (i % 3))) & 0x03;
    b[i] = static_cast<uint8_t>(Value6(code[kByteChar[i]]) + 64 * high);
  }
  return true;
}

// --- TDeviceKey ---

uint16_t TDeviceKey::w(int i) const { return WordAt(b, i); }

uint64_t TDeviceKey::q() const { return QuadOf(b); }

void TDeviceKey::SetQ(uint64_t v) { TByteWriter(b).WriteQuad(v); }

void TDeviceKey::Clear() { b.fill(0xFF); }

bool TDeviceKey::IsEmpty() const { return q() == ~0ull; }

// A key has no wireless or SSID kinds, so one blank byte is enough to fail it.
bool TDeviceKey::IsOk() const { return HasNoBlankByte(b.data(), 8); }

std::string TDeviceKey::ToStr() const { return DecimalBytes(b); }

// A failed parse may already have replaced the leading bytes of the key.
bool TDeviceKey::FromStr(std::string_view s) { return ParseDecimalBytes(s, b); }

}  // namespace tirlo
