/*
 * Turns key and table files into the arrays TGOSTCrypt takes and writes keys back as bytes.
 * Reading checks only the size, so a table that must hold permutations has to go through
 * IsPermutationTable separately.
 */
#include "firmware/gost_key_material.h"

#include <cstring>

#include "common/byte_reader.h"
#include "firmware/firmware_error.h"

namespace tirlo {

TGOSTKey GOSTKeyFromBytes(std::span<const uint8_t> bytes) {
  TGOSTKey key{};
  if (bytes.size() != sizeof key) throw TFirmwareError("Invalid key file");
  TByteReader r(bytes);
  for (uint32_t& word : key) r.ReadLong(word);
  return key;
}

std::array<uint8_t, 32> GOSTKeyToBytes(const TGOSTKey& key) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < key.size(); ++i)
    for (size_t j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<uint8_t>(key[i] >> (8 * j));
  return bytes;
}

TGOSTTable GOSTTableFromBytes(std::span<const uint8_t> bytes) {
  TGOSTTable table{};
  if (bytes.size() != table.size()) throw TFirmwareError("Invalid table file");
  std::memcpy(table.data(), bytes.data(), table.size());
  return table;
}

bool IsPermutationTable(const TGOSTTable& table) {
  for (size_t box = 0; box < 8; ++box) {
    // Sixteen entries can set all 16 bits only if none repeats, so one duplicate leaves a gap;
    // byte 0x3A sets bits 10 and 3.
    unsigned seen = 0;
    for (size_t j = 0; j < 8; ++j) {
      uint8_t byte = table[8 * box + j];
      seen |= 1u << (byte & 0x0F) | 1u << (byte >> 4);
    }
    if (seen != 0xFFFF) return false;
  }
  return true;
}

}  // namespace tirlo
