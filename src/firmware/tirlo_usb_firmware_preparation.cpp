// Making an image from a memory dump or an enciphered main memory, and reading
// the identity record that firmware builds place inside their code.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include "firmware/tirlo_usb_firmware.h"

namespace tirlo {
namespace {

constexpr std::string_view kFirmwareIdTag = "@FWID@";

std::span<const uint8_t> AsBytes(const void* p, size_t n) {
  return {static_cast<const uint8_t*>(p), n};
}

// Blanks are all codes up to 0x20, control characters included. The unsigned cast keeps bytes from
// 0x80 up from turning negative and counting as blanks.
std::string_view TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A 16-bit hexadecimal value; empty, malformed or too large values give 0.
uint16_t HexValue(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // The whole text must be digits: "12G" stops before its end and "10000" exceeds 0xFFFF, so both
  // give 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
    return 0;
  return static_cast<uint16_t>(value);
}

}  // namespace

bool TTirloUsbFirmware::SetMemory(TMSP430Memory src, const TGOSTKey& key, const TGOSTTable& table,
                                  const TRandomSource& random) {
  TGOSTCrypt crypt;
  // Without random data for the synchro nothing is stored, and the image stays as it was.
  if (!crypt.GenerateSynchro(random)) return false;
  SetMemory(src, key, table, crypt.Synchro());
  return true;
}

// Works on its own copy of the memory, so the imito can be written into it without changing the
// caller's dump.
void TTirloUsbFirmware::SetMemory(TMSP430Memory src, const TGOSTKey& key, const TGOSTTable& table,
                                  const TGOSTDataBlock& synchro) {
  TGOSTCrypt crypt;
  crypt.SetKey(key);
  crypt.SetTable(table);
  crypt.SetSynchro(synchro);
  auto& c = fFW.Checked;
  c.SynchroPacket = synchro;
  c.ProductId = src.Main.wFirmwareHwId;
  c.VersionFW = src.Main.wFirmwareVersion;
  // A record found in the code wins over the two header words just taken, even where it lacks a
  // key. This must read the code before Encrypt, while it is still plain.
  if (auto text = ExtractFirmwareId(src.Main.Code)) ApplyFirmwareId(*text);
  // The imito is computed over the plain memory and stored before Encrypt, so it is enciphered
  // along with the rest.
  src.Main.aImito = crypt.Imito(AsBytes(&src.Main, TMSP430MainMemory::kCheckedSize));
  crypt.Encrypt(AsBytes(&src.Main, sizeof src.Main),
                std::span<uint8_t>(reinterpret_cast<uint8_t*>(&c.Main), sizeof c.Main));
  UpdateCRC();
}

// The memory is stored as given, so the synchro must be the one it was enciphered with. Product id
// and versions are not set here.
void TTirloUsbFirmware::SetBinary(const TMSP430MainMemory& bin, const TGOSTDataBlock& synchro) {
  fFW.Checked.Main = bin;
  fFW.Checked.SynchroPacket = synchro;
  fFW.Checked.date = NowAsDateTime();
  UpdateCRC();
}

std::optional<std::string> TTirloUsbFirmware::ExtractFirmwareId(std::span<const uint8_t> code) {
  std::string_view text(reinterpret_cast<const char*>(code.data()), code.size());
  size_t start = text.find(kFirmwareIdTag);
  if (start == std::string_view::npos) return std::nullopt;
  // The record runs up to the first zero byte, which is left out while the tag is kept. A tag with
  // no zero byte after it counts as no record.
  size_t end = text.find('\0', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

// Each piece between ampersands is a one-letter key followed directly by its value:
// "@FWID@P12&H0100&F0203" gives product 0x0012, hardware 0x0100 and firmware 0x0203. A missing key
// sets its number to 0 instead of keeping the old one.
void TTirloUsbFirmware::ApplyFirmwareId(std::string_view text) {
  text = TrimBlanks(text);
  if (!text.starts_with(kFirmwareIdTag)) return;
  text.remove_prefix(kFirmwareIdTag.size());
  std::map<char, std::string_view> items;  // a repeated key keeps its last value
  while (true) {
    size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    // Empty pieces, as in "P12&&H1", are skipped because front() needs at least one character.
    if (!piece.empty()) items[piece.front()] = piece.substr(1);
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  auto value = [&](char key) { return items.contains(key) ? items[key] : std::string_view(); };
  fFW.Checked.ProductId = HexValue(value('P'));
  fFW.Checked.VersionHW = HexValue(value('H'));
  fFW.Checked.VersionFW = HexValue(value('F'));
  SetCPUStr(value('C'));
}

}  // namespace tirlo
