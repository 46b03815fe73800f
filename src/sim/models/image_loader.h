#pragma once
// What every simulated bootloader of the family does with an image: it
// erases the application area, takes the synchronisation block and the
// enciphered blocks, and on validation deciphers the area with its factory
// key material and checks the imito and the identity the image claims
// (product id, hardware version), which gives the firmware version it runs.
//
// The loader is the bootloader's RAM (erased flag, synchronisation block,
// which bytes arrived); the flash it writes belongs to the device and is
// passed in, so it outlives the loader.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "firmware/gost_crypt.h"

namespace tirlo::sim {

// The application area every bootloader writes from offset 0: 57072 bytes
// of code, four words (security level, firmware version, product id,
// presence flag), then the imito over everything before it.
inline constexpr uint32_t kFlashAreaSize = 0xDF00;

// The key material and the device a bootloader checks an image against.
struct TLoaderIdentity {
  const TGOSTKey& Key;
  const TGOSTTable& Table;
  uint16_t ProductId;
  uint16_t VersionHW;
};

class TImageLoader {
 public:
  TImageLoader();

  // Forgets what is in RAM, as when the bootloader restarts or loses power.
  void Reset();
  // Fills the flash with 0xFF; blocks may be written from now on.
  void Erase(std::span<uint8_t> flash);
  void SetSynchro(std::span<const uint8_t> block);
  // Writes `data` at `address`: only after an erase and inside the area.
  bool Write(std::span<uint8_t> flash, uint32_t address, std::span<const uint8_t> data);
  // The firmware version of the image in `flash` when every byte arrived
  // since the erase, the synchronisation block was sent, and the image
  // deciphers to one for this device; nothing otherwise.
  std::optional<uint16_t> Validate(std::span<const uint8_t> flash, const TLoaderIdentity& device) const;

  bool Erased() const { return fErased; }

 private:
  std::vector<bool> fWritten;
  std::optional<TGOSTDataBlock> fSynchro;
  bool fErased = false;
};

}  // namespace tirlo::sim
