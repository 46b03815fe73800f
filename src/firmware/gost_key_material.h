#pragma once
// Key and table files: the factory key material that images are enciphered
// with and that bootloaders decipher with.
//   key file:   exactly 32 bytes, K0..K7, each word little-endian, K0 first;
//   table file: exactly 64 bytes, the packed table (row i = box i; byte j of a
//               row holds entry 2j in its low and entry 2j+1 in its high nibble).
// Readers throw TFirmwareError("Invalid key file" / "Invalid table file").
#include <array>
#include <cstdint>
#include <span>

#include "firmware/gost_crypt.h"

namespace tirlo {

TGOSTKey GOSTKeyFromBytes(std::span<const uint8_t> bytes);
std::array<uint8_t, 32> GOSTKeyToBytes(const TGOSTKey& key);

TGOSTTable GOSTTableFromBytes(std::span<const uint8_t> bytes);

// True when every box of the table is a permutation of 0-15.
bool IsPermutationTable(const TGOSTTable& table);

}  // namespace tirlo
