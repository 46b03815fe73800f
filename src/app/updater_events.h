#pragma once
// What the updater decided and did, as typed calls. The log says the same
// for people; views, programs and tests act on these instead of log text.
// All calls come on the main thread; the device and image references are
// valid only during the call.
#include <cstdint>

#include "common/serial_number.h"

namespace tirlo {

class TCommonTirloUsbDevice;
class TTirloTargetObject;
class TTirloUsbFirmware;

// Why a described device is not offered an update.
enum class TVerdict {
  UpToDate,        // its firmware equals the image's
  NewerThanImage,  // its firmware is newer than the image's
  NoImage,         // the embedded set has no image for it
  Usb30Rule,       // newer firmware exists, held back by the USB 3.0 rule
  Unidentified,    // its serial number or versions could not be read: not updatable
  InvalidImage,    // the embedded image for it does not check out
};

enum class TUpdateOutcome {
  Succeeded,      // the device is back with its new firmware and parameters
  Failed,         // the sequence stopped; Reason says where
  RestoreFailed,  // new firmware, but the saved parameters could not be written back
};

// Where a failed update stopped.
enum class TUpdateFailure {
  None,
  CannotOpenDevice,     // the device could not be opened on arrival
  KeyRefused,           // the device key was refused
  CannotSaveParameters,
  CannotOpenStub,
  StubSerialNumber,
  StubHardwareInfo,
  NoImage,              // no image for the bootloader's product and hardware
  Erase,
  Synchro,
  WriteBlock,
  BlockRejected,        // the bootloader object refused a block before sending it
  Disconnected,         // the bootloader left during the block loop
  Validate,
  EnterBootloader,      // the target could not be switched to its bootloader
  DidNotStart,          // written and validated, but not seen running the new firmware
  NothingSaved,         // RestoreFailed: no parameters had been saved to restore
};

struct TUpdateResult {
  TUpdateOutcome Outcome = TUpdateOutcome::Failed;
  TUpdateFailure Reason = TUpdateFailure::None;
  uint32_t SeamError = 0;  // the seam's error number of the failing device, 0 if none
  TSerialNum Serial;       // the device (or its bootloader); empty when unknown
};

class TUpdaterEvents {
 public:
  virtual ~TUpdaterEvents() = default;

  // An update is offered for the device: the Update button is enabled.
  virtual void Offered(const TCommonTirloUsbDevice&, const TTirloUsbFirmware&) {}
  // The device was described and is not offered an update.
  virtual void Verdict(const TCommonTirloUsbDevice&, TVerdict) {}
  // The same for a target reached through a controller.
  virtual void TargetOffered(const TTirloTargetObject&, const TTirloUsbFirmware&) {}
  virtual void TargetVerdict(const TTirloTargetObject&, TVerdict) {}
  // An update took the bootloader of the serial number: its blocks are
  // written next (or, for a validation, checked).
  virtual void BootloaderTaken(const TSerialNum&) {}
  // The update step recorded for the serial number changed.
  virtual void StepReached(const TSerialNum&, int /*step*/) {}
  // An update ended, well or not.
  virtual void Finished(const TUpdateResult&) {}
};

}  // namespace tirlo
