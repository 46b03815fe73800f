#pragma once
// TBootloader: what a flashing sequence needs of a bootloader, whichever
// device runs it. The USB bootloader (TTirloStubUSBDevice), the target
// frame's bootloader (TTirloStubTargetObject) and a network target's
// bootloader (TTargetStub) implement it. Every call goes to the device and
// returns false when it fails.
#include <cstdint>

#include "firmware/gost_crypt.h"

namespace tirlo {

class TBootloader {
 public:
  virtual ~TBootloader() = default;

  virtual bool EraseFlash() = 0;
  // The image's synchronisation block, as stored, before the first block.
  virtual bool SetSynchro(const TGOSTDataBlock& ASynchro) = 0;
  // One enciphered block at its offset in the application area. May throw
  // the bootloader's block error for a block outside its rules.
  virtual bool WriteFlash(uint32_t AAddress, const void* Data, uint32_t DataSize) = 0;
  virtual uint32_t RecommendedDataBlockSize() const = 0;
  virtual bool ValidateFlash() = 0;
  // The seam's error number of the last failed request to the device that
  // runs it (a target's controller, for a target), 0 when none is known.
  virtual uint32_t LastRequestError() const = 0;
};

}  // namespace tirlo
