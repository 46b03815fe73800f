#pragma once
// Enciphered application areas for the simulated bootloaders, made here with
// the cipher alone: the plain layout (code with an optional identity text,
// the version and product words, the imito) written out byte by byte.
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/gost_crypt.h"
#include "sim/models/device_state.h"

namespace tirlo::sim::test {

struct TSimImage {
  TGOSTDataBlock Synchro;
  std::vector<uint8_t> Cipher;  // the whole application area, enciphered
};

// Key material the test bootloaders carry.
TGOSTKey ImageKey();
TGOSTTable ImageTable();
TDeviceState WithImageKeys(TDeviceState state);

// An image whose code holds `identity` (none when empty) and whose version
// and product words are `wordVersionFW` and `wordProductId`.
TSimImage MakeSimImage(const std::string& identity, uint16_t wordProductId, uint16_t wordVersionFW);

}  // namespace tirlo::sim::test
