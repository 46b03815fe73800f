/*
 * Makes enciphered images from the cipher and fixed key material, which WithImageKeys also gives
 * to a device. MakeSimImage lays out code, four words and the imito as plain bytes, then enciphers
 * the area. This order is needed: the imito covers the code and words, and the encryption covers
 * everything.
 */
#include "sim/support/sim_image.h"

#include <cstring>

namespace tirlo::sim::test {

namespace {

// Code, words and imito fill the area: 57072 + 8 + 8 = 57088 = 0xDF00.
constexpr size_t kAreaSize = 0xDF00;
constexpr size_t kCodeSize = 57072;
constexpr size_t kImitoAt = kCodeSize + 8;

void PutWord(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

TGOSTKey ImageKey() { return {0x0BADF00D, 0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0x33333333, 0xCAFEBABE, 7, 0xFFFFFFFF}; }

// Each byte packs two entries, the even one low: in box 1, entries 0 and 1 are 1 and 6, giving
// 0x61.
TGOSTTable ImageTable() {
  TGOSTTable table{};
  // Box i maps v to (v * 5 + i) mod 16, a permutation.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      table[8 * i + j] = static_cast<uint8_t>(((2 * j * 5 + i) % 16) | (((2 * j + 1) * 5 + i) % 16) << 4);
  return table;
}

TDeviceState WithImageKeys(TDeviceState state) {
  state.FactoryKey = ImageKey();
  state.FactoryTable = ImageTable();
  return state;
}

TSimImage MakeSimImage(const std::string& identity, uint16_t wordProductId, uint16_t wordVersionFW) {
  std::vector<uint8_t> plain(kAreaSize);
  for (size_t i = 0; i < kCodeSize; ++i) plain[i] = static_cast<uint8_t>(i * 31 + 1);
  if (!identity.empty()) std::memcpy(plain.data() + 0x200, identity.c_str(), identity.size() + 1);
  PutWord(plain, kCodeSize, 0);
  PutWord(plain, kCodeSize + 2, wordVersionFW);
  PutWord(plain, kCodeSize + 4, wordProductId);
  PutWord(plain, kCodeSize + 6, 0xA5A5);
  TGOSTCrypt cipher;
  cipher.SetKey(ImageKey());
  cipher.SetTable(ImageTable());
  TGOSTDataBlock imito = cipher.Imito(std::span(plain).first(kImitoAt));
  std::memcpy(plain.data() + kImitoAt, &imito, sizeof imito);
  TSimImage image{{0xDEADBEEF, 0x01020304}, std::vector<uint8_t>(kAreaSize)};
  // Encrypt gets a copy, so the image keeps its starting block.
  TGOSTDataBlock sync = image.Synchro;
  cipher.Encrypt(plain, image.Cipher, &sync);
  return image;
}

}  // namespace tirlo::sim::test
