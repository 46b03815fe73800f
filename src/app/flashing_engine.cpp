/*
 * Takes a bootloader through erase, synchro packet, block writes and validation, and stops at the
 * first step that fails. Run sets up the window state, Steps orders the requests and WriteBlocks
 * feeds the image's main memory to WriteFlash; a failure travels back up as a TFlashResult, so Run
 * still restores the window. The three sequences are constant data that the same code branches on.
 * The engine holds its view and its sequence by reference, so both must outlive it, and
 * hooks.Present must be callable because each sequence here tests it.
 */
#include "app/flashing_engine.h"

#include <algorithm>
#include <stdexcept>

#include "firmware/firmware_records.h"
#include "platform/message_loop.h"
#include "platform/platform.h"

namespace tirlo {

const TFlashSequence& TFlashingEngine::UsbSequence() {
  // Messages are processed after each block, so a removal can be noticed there; the test that
  // follows also covers the last block, which is why none is asked for before validation.
  static const TFlashSequence sequence{
      .Texts = {.Erasing = {"Erasing flash..."},
                .EraseFailed = {"Error erasing flash!"},
                .Erased = {"Flash erased."},
                .Writing = {"Writing firmware..."},
                .SynchroFailed = {"Error: Set synchro failed!"},
                .WriteFailed = {"Error writing flash!"},
                .Lost = {"Device disconnected."},
                .Written = {"Flash successfully written."},
                .Validating = {"Validating flash..."},
                .ValidateFailed = {"Error! Try to replug usb device."}},
      .RepaintAnnouncements = true,
      .RepaintBlocks = false,
      .ProcessMessages = true,
      .CheckAfterBlock = true,
  };
  return sequence;
}

namespace {

// The frame and the network target bootloaders say the same.
const TFlashTexts& TargetTexts() {
  constexpr const char* kTryAgain = "Please disconnect/connect and try again.";
  // Erased and Written are empty on purpose: Log then adds no line, and WriteBlocks skips its
  // final progress update.
  static const TFlashTexts texts{.Erasing = {"Erasing flash..."},
                                 .EraseFailed = {"Error erasing flash!"},
                                 .Erased = {},
                                 .Writing = {"Writing firmware..."},
                                 .SynchroFailed = {"Error writing flash!"},
                                 .WriteFailed = {"Error wiring flash!", kTryAgain},
                                 .Lost = {"Error: Target is suddenly disconnected!", kTryAgain},
                                 .Written = {},
                                 .Validating = {"Validating..."},
                                 .ValidateFailed = {"Error validating flash! Try to reconnect and update again."}};
  return texts;
}

}  // namespace

const TFlashSequence& TFlashingEngine::FrameSequence() {
  // The presence test comes before each block, thus after the messages processed for the block
  // before it; CheckBeforeValidate does the same for the last block, which has no next one.
  static const TFlashSequence sequence{
      .Texts = TargetTexts(),
      .BusyCursor = true,
      .DisableWindow = true,
      .ProcessMessages = true,
      .CheckBeforeBlock = true,
      .CheckBeforeValidate = true,
  };
  return sequence;
}

// The window stays enabled and processes no messages between blocks, so the
// bootloader object cannot go while the blocks are written; it only keeps
// answering the window system.
const TFlashSequence& TFlashingEngine::NetworkSequence() {
  static const TFlashSequence sequence{
      .Texts = TargetTexts(),
      .BusyCursor = true,
      .KeepAlive = true,
      .CheckBeforeBlock = true,
      .CheckBeforeValidate = true,
  };
  return sequence;
}

TFlashResult TFlashingEngine::Run(TBootloader& bootloader, const TTirloUsbFirmware& image,
                                  const TFlashHooks& hooks) {
  if (fSequence.BusyCursor) {
    // The range is set here only for sequences with a busy cursor; WriteBlocks sets it for the
    // others.
    fView.SetProgressRange(0, static_cast<int>(kMainMemorySize));
    fView.SetBusyCursor(true);
  }
  if (fSequence.DisableWindow) fView.SetWindowEnabled(false);
  TFlashResult result = Steps(bootloader, image, hooks);
  // Steps reports its failures by return value, so this runs after a failed step as well as after
  // a success.
  if (fSequence.BusyCursor) {
    fView.SetBusyCursor(false);
    fView.SetProgressPosition(0);
  }
  if (fSequence.DisableWindow) fView.SetWindowEnabled(true);
  return result;
}

TFlashResult TFlashingEngine::Steps(TBootloader& bootloader, const TTirloUsbFirmware& image,
                                    const TFlashHooks& hooks) {
  Announce(fSequence.Texts.Erasing);
  // LastRequestError is read right after the refused request, before another request could replace
  // it.
  if (!bootloader.EraseFlash())
    return Fail(TUpdateFailure::Erase, fSequence.Texts.EraseFailed, bootloader.LastRequestError());
  // The Erased and Written hooks may be empty. Each is called only once its step has succeeded, so
  // the caller never records a step that failed.
  if (hooks.Erased) hooks.Erased();
  Log(fSequence.Texts.Erased);
  Announce(fSequence.Texts.Writing);
  // The synchro packet must be accepted before the first block is sent; a refusal ends the
  // sequence with the flash already erased.
  if (!bootloader.SetSynchro(image.SynchroPacket()))
    return Fail(TUpdateFailure::Synchro, fSequence.Texts.SynchroFailed, bootloader.LastRequestError());
  TFlashResult written = WriteBlocks(bootloader, image, hooks);
  if (!written.Ok()) return written;
  if (hooks.Written) hooks.Written();
  Log(fSequence.Texts.Validating);
  // Only this test stands between the last block and the validate request when the sequence has no
  // test after a block.
  if (fSequence.CheckBeforeValidate && !hooks.Present())
    return Fail(TUpdateFailure::Disconnected, fSequence.Texts.Lost);
  if (!bootloader.ValidateFlash())
    return Fail(TUpdateFailure::Validate, fSequence.Texts.ValidateFailed, bootloader.LastRequestError());
  return {};
}

TFlashResult TFlashingEngine::WriteBlocks(TBootloader& bootloader, const TTirloUsbFirmware& image,
                                          const TFlashHooks& hooks) {
  const uint8_t* memory = reinterpret_cast<const uint8_t*>(&image.Bin()->Main);
  uint32_t blockSize = bootloader.RecommendedDataBlockSize();
  // A block size of 0 would never advance the offset, and the loop below would not end. It is
  // reported like a rejected block, without a log line.
  if (blockSize == 0) return {TUpdateFailure::BlockRejected, 0};
  if (!fSequence.BusyCursor) fView.SetProgressRange(0, static_cast<int>(kMainMemorySize));
  fView.SetProgressPosition(0);
  for (uint32_t offset = 0; offset < kMainMemorySize;) {
    if (fSequence.CheckBeforeBlock && !hooks.Present())
      return Fail(TUpdateFailure::Disconnected, fSequence.Texts.Lost);
    // The last block is cut to what is left: with 300 bytes to go and a block size of 512, length
    // is 300, so the read stays inside main memory and offset ends exactly at kMainMemorySize.
    uint32_t length = std::min(blockSize, kMainMemorySize - offset);
    try {
      if (!bootloader.WriteFlash(offset, memory + offset, length))
        return Fail(TUpdateFailure::WriteBlock, fSequence.Texts.WriteFailed, bootloader.LastRequestError());
    } catch (const std::exception&) {
      // A block the bootloader object rejects ends the sequence without a message.
      return {TUpdateFailure::BlockRejected, 0};
    }
    offset += length;
    fView.SetProgressPosition(static_cast<int>(offset));
    if (fSequence.RepaintBlocks) fView.Repaint();
    // Handlers run inside this call and may drop the bootloader, so a sequence that processes
    // messages must test Present before it uses the bootloader again.
    if (fSequence.ProcessMessages) Messages().ProcessMessages();
    if (fSequence.KeepAlive) fView.KeepAlive();
    if (fSequence.CheckAfterBlock && !hooks.Present())
      return Fail(TUpdateFailure::Disconnected, fSequence.Texts.Lost);
  }
  Log(fSequence.Texts.Written);
  if (!fSequence.Texts.Written.empty()) fView.SetProgressPosition(static_cast<int>(kMainMemorySize));
  return {};
}

void TFlashingEngine::Log(const TLogLines& lines) {
  for (const std::string& line : lines) fView.AddLogLine(line);
}

void TFlashingEngine::Announce(const TLogLines& lines) {
  Log(lines);
  if (fSequence.RepaintAnnouncements) fView.Repaint();
}

// Logs the lines before returning, so a caller only passes the result on. The error stays 0 where
// no request failed, as when the device has gone.
TFlashResult TFlashingEngine::Fail(TUpdateFailure failure, const TLogLines& lines, uint32_t error) {
  Log(lines);
  return {failure, error};
}

}  // namespace tirlo
