#pragma once
// One flashing sequence for every kind of bootloader: erase, synchronisation
// block, the enciphered main memory block by block, validation. What differs
// between the USB, frame and network target sequences (texts, which presence
// tests run where, whether messages are processed between blocks or only
// the window system is answered, whether the window is disabled) is a
// TFlashSequence.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/updater_events.h"
#include "app/updater_view.h"
#include "devices/bootloader.h"
#include "firmware/tirlo_usb_firmware.h"

namespace tirlo {

using TLogLines = std::vector<std::string>;

struct TFlashTexts {
  TLogLines Erasing, EraseFailed, Erased;
  TLogLines Writing, SynchroFailed, WriteFailed, Lost, Written;
  TLogLines Validating, ValidateFailed;
};

struct TFlashSequence {
  TFlashTexts Texts;
  // Hourglass cursor for the whole sequence (and, when set, a disabled
  // window); every way out restores them and puts the progress bar back to 0.
  bool BusyCursor = false;
  bool DisableWindow = false;
  // Repaint after the erase and write announcements, so they show at once.
  bool RepaintAnnouncements = false;
  // Repaint the progress bar after each block.
  bool RepaintBlocks = true;
  // Let the window process pending messages after each block.
  bool ProcessMessages = false;
  // Let the window answer the window system after each block, processing
  // none of the updater's messages.
  bool KeepAlive = false;
  // Where the bootloader's presence is tested.
  bool CheckBeforeBlock = false, CheckAfterBlock = false, CheckBeforeValidate = false;
};

// The presence test and the step records of the caller.
struct TFlashHooks {
  // Whether the bootloader is still the one the sequence started with.
  std::function<bool()> Present;
  std::function<void()> Erased, Written;
};

struct TFlashResult {
  TUpdateFailure Failure = TUpdateFailure::None;
  uint32_t SeamError = 0;
  bool Ok() const { return Failure == TUpdateFailure::None; }
};

class TFlashingEngine {
 public:
  TFlashingEngine(TUpdaterView& view, const TFlashSequence& sequence) : fView(view), fSequence(sequence) {}

  // Runs the sequence up to and including validation. The bootloader is
  // used only while Present() says it is still there.
  TFlashResult Run(TBootloader& bootloader, const TTirloUsbFirmware& image, const TFlashHooks& hooks);

  // The USB bootloader sequence of the updater window.
  static const TFlashSequence& UsbSequence();
  // The frame bootloader sequence, through the USB target controller.
  static const TFlashSequence& FrameSequence();
  // The network target bootloader sequence, through the network controller.
  static const TFlashSequence& NetworkSequence();

 private:
  TFlashResult Steps(TBootloader& bootloader, const TTirloUsbFirmware& image, const TFlashHooks& hooks);
  TFlashResult WriteBlocks(TBootloader& bootloader, const TTirloUsbFirmware& image, const TFlashHooks& hooks);
  void Log(const TLogLines& lines);
  void Announce(const TLogLines& lines);
  TFlashResult Fail(TUpdateFailure failure, const TLogLines& lines, uint32_t error = 0);

  TUpdaterView& fView;
  const TFlashSequence& fSequence;
};

}  // namespace tirlo
