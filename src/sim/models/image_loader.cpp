/*
 * Keeps a simulated bootloader's progress through one image transfer and decides whether the
 * finished image is acceptable. Erase, SetSynchro and Write move fStage and fNextAddress forward,
 * and each refuses input that does not fit the current stage, apart from Erase, which restarts the
 * sequence. Validate changes nothing: it deciphers the stored area into a buffer of its own,
 * checks the imito first and only then reads the identity from the plain bytes.
 */
#include "sim/models/image_loader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

namespace tirlo::sim {

namespace {

constexpr size_t kCodeSize = 57072;
constexpr size_t kFirmwareVersionAt = kCodeSize + 2;
constexpr size_t kProductIdAt = kCodeSize + 4;
constexpr size_t kImitoAt = kCodeSize + 8;
// The offsets are 57074, 57076 and 57080 for version, product and imito; the 8-byte imito then
// ends exactly at 57088, which is 0xDF00.
static_assert(kImitoAt + sizeof(TGOSTDataBlock) == kFlashAreaSize);

// The identity text a firmware build places in its code:
// "@FWID@P0020&H0003&F000A&CMSP430F235", ended by a zero byte.
constexpr std::string_view kIdentityTag = "@FWID@";

// Low byte first: the bytes 0x0A, 0x00 give 10. The caller must leave two bytes from `at` on.
uint16_t WordAt(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A hexadecimal item value; anything else counts as 0.
uint16_t HexItem(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops quietly at the first character that is not a digit, so the end is compared
  // too: "00G1" gives 0, not a partial value.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return 0;
  return static_cast<uint16_t>(value);
}

// What the image in the plain application area claims to be.
struct TImageIdentity {
  uint16_t ProductId;
  std::optional<uint16_t> VersionHW;  // only an identity text names it
  uint16_t VersionFW;
};

// The words behind the code are the fallback. A complete identity text replaces all three values,
// not just those it names.
TImageIdentity IdentityOf(std::span<const uint8_t> plain) {
  TImageIdentity id{WordAt(plain, kProductIdAt), std::nullopt, WordAt(plain, kFirmwareVersionAt)};
  std::string_view code(reinterpret_cast<const char*>(plain.data()), kCodeSize);
  size_t start = code.find(kIdentityTag);
  if (start == std::string_view::npos) return id;
  size_t end = code.find('\0', start);
  if (end == std::string_view::npos) return id;
  std::string_view text = code.substr(start + kIdentityTag.size(), end - start - kIdentityTag.size());
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  std::map<char, std::string_view> items;  // a repeated key keeps its last value
  // The search result is capped at the text's end, so the last item needs no '&' after it, and pos
  // then passes size() and ends the loop. "P0020&H0003" gives P "0020", read later as 32, and H
  // "0003".
  for (size_t pos = 0; pos <= text.size();) {
    size_t amp = std::min(text.find('&', pos), text.size());
    std::string_view item = text.substr(pos, amp - pos);
    if (!item.empty()) items[item.front()] = item.substr(1);
    pos = amp + 1;
  }
  // A missing key yields an empty view and so 0. A text without H therefore sets the hardware
  // version to 0 rather than leaving it unset, and Validate will compare it.
  id.ProductId = HexItem(items['P']);
  id.VersionHW = HexItem(items['H']);
  id.VersionFW = HexItem(items['F']);
  return id;
}

}  // namespace

void TImageLoader::Reset() {
  fStage = TStage::Started;
  fNextAddress = 0;
}

void TImageLoader::Erase(std::span<uint8_t> flash) {
  std::fill(flash.begin(), flash.end(), 0xFF);
  fStage = TStage::Erased;
  fNextAddress = 0;
}

bool TImageLoader::SetSynchro(std::span<const uint8_t> block) {
  if (fStage != TStage::Erased || block.size() != sizeof(TGOSTDataBlock)) return false;
  std::memcpy(&fSynchro, block.data(), sizeof fSynchro);
  fStage = TStage::Writing;
  return true;
}

bool TImageLoader::Write(std::span<uint8_t> flash, uint32_t address, std::span<const uint8_t> data) {
  // The sum is made in size_t so that a large address cannot wrap around in 32 bits and pass the
  // bound.
  if (fStage != TStage::Writing || address != fNextAddress || flash.size() < kFlashAreaSize ||
      size_t{address} + data.size() > kFlashAreaSize)
    return false;
  std::copy(data.begin(), data.end(), flash.begin() + address);
  fNextAddress += static_cast<uint32_t>(data.size());
  return true;
}

std::optional<uint16_t> TImageLoader::Validate(std::span<const uint8_t> flash, const TLoaderIdentity& device) const {
  if (fStage != TStage::Writing || fNextAddress != kFlashAreaSize || flash.size() < kFlashAreaSize)
    return std::nullopt;
  TGOSTCrypt cipher;
  cipher.SetKey(device.Key);
  cipher.SetTable(device.Table);
  std::vector<uint8_t> plain(kFlashAreaSize);
  // The cipher gets a pointer to a copy, because this method is const and the stored block has to
  // remain as received for another validation.
  TGOSTDataBlock sync = fSynchro;
  cipher.Decrypt(flash.first(kFlashAreaSize), plain, &sync);
  TGOSTDataBlock imito;
  std::memcpy(&imito, plain.data() + kImitoAt, sizeof imito);
  if (!(cipher.Imito(std::span(plain).first(kImitoAt)) == imito)) return std::nullopt;
  TImageIdentity id = IdentityOf(plain);
  if (id.ProductId != device.ProductId) return std::nullopt;
  if (id.VersionHW && *id.VersionHW != device.VersionHW) return std::nullopt;
  return id.VersionFW;
}

}  // namespace tirlo::sim
