#pragma once
// What every simulated bootloader of the family does with an image: it
// erases the application area, takes the synchronisation block and the
// enciphered blocks, and on validation deciphers the area with its factory
// key material and checks the imito and the identity the image claims
// (product id, hardware version), which gives the firmware version it runs.
//
// The steps come in one order only: erase, then the synchronisation block,
// then the blocks in ascending order, each at the offset where the one
// before ended (the first at 0). Anything else is refused and changes
// nothing: a synchronisation block before the erase (an erase would discard
// it anyway) or a second one, a block before them, a block at any other
// offset. An erase always starts over.
//
// The loader is the bootloader's RAM (where it is in that order, the
// synchronisation block, the next offset); the flash it writes belongs to
// the device and is passed in, so it outlives the loader.
#include <cstdint>
#include <optional>
#include <span>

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
  // Forgets what is in RAM, as when the bootloader restarts or loses power.
  void Reset();
  // Fills the flash with 0xFF and starts the order over: the
  // synchronisation block is next.
  void Erase(std::span<uint8_t> flash);
  // Takes the synchronisation block right after an erase; false otherwise.
  bool SetSynchro(std::span<const uint8_t> block);
  // Writes `data` at `address` when it is the next block: after the
  // synchronisation block, at the offset the last block ended, inside the
  // area. False otherwise.
  bool Write(std::span<uint8_t> flash, uint32_t address, std::span<const uint8_t> data);
  // The firmware version of the image in `flash` when the whole area arrived
  // in order since the erase and the image deciphers to one for this
  // device; nothing otherwise.
  std::optional<uint16_t> Validate(std::span<const uint8_t> flash, const TLoaderIdentity& device) const;

  // Whether the bootloader has erased since it started.
  bool Erased() const { return fStage != TStage::Started; }

 private:
  enum class TStage { Started, Erased, Writing };

  TStage fStage = TStage::Started;
  TGOSTDataBlock fSynchro{};
  uint32_t fNextAddress = 0;
};

}  // namespace tirlo::sim
