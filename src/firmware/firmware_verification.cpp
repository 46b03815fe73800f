/*
 * Deciphers an image's main memory and recomputes its imito with the same key and table.
 * DecipherMainMemory yields the plain memory that ImitoMatches expects; enciphered memory must not
 * be passed to it directly.
 */
#include "firmware/firmware_verification.h"

namespace tirlo {
namespace {

TGOSTCrypt MakeCrypt(const TGOSTKey& key, const TGOSTTable& table) {
  TGOSTCrypt crypt;
  crypt.SetKey(key);
  crypt.SetTable(table);
  return crypt;
}

}  // namespace

TMSP430MainMemory DecipherMainMemory(const TMSP430CryptedBinaryChecked& bin, const TGOSTKey& key,
                                     const TGOSTTable& table) {
  // A copy, because Decrypt writes the last ciphertext block back through the pointer and bin is
  // const.
  TGOSTDataBlock sync = bin.SynchroPacket;
  TMSP430MainMemory plain;
  MakeCrypt(key, table).Decrypt({reinterpret_cast<const uint8_t*>(&bin.Main), sizeof bin.Main},
                                {reinterpret_cast<uint8_t*>(&plain), sizeof plain}, &sync);
  return plain;
}

TGOSTDataBlock MainMemoryImito(const TMSP430MainMemory& plain, const TGOSTKey& key,
                               const TGOSTTable& table) {
  // Stops at 57080 of the 57088 bytes, just before aImito, as the stored value cannot cover
  // itself.
  return MakeCrypt(key, table).Imito(
      {reinterpret_cast<const uint8_t*>(&plain), TMSP430MainMemory::kCheckedSize});
}

bool ImitoMatches(const TMSP430MainMemory& plain, const TGOSTKey& key, const TGOSTTable& table) {
  return MainMemoryImito(plain, key, table) == plain.aImito;
}

}  // namespace tirlo
