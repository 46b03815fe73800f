#pragma once
// What a bootloader does with an image: decipher its main memory with the
// factory key material and check the imito the firmware carries.
#include "firmware/firmware_records.h"
#include "firmware/gost_crypt.h"

namespace tirlo {

// The plain main memory of bin (the enciphered memory behind its synchronisation block).
TMSP430MainMemory DecipherMainMemory(const TMSP430CryptedBinaryChecked& bin, const TGOSTKey& key,
                                     const TGOSTTable& table);

// The imito of bytes 0-57079 of a plain main memory.
TGOSTDataBlock MainMemoryImito(const TMSP430MainMemory& plain, const TGOSTKey& key,
                               const TGOSTTable& table);

// True when the stored imito of the plain main memory is right.
bool ImitoMatches(const TMSP430MainMemory& plain, const TGOSTKey& key, const TGOSTTable& table);

}  // namespace tirlo
