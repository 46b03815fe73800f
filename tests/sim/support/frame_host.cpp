/*
 * Turns an image into the raw requests that flash a frame: its enciphered area is copied out, then
 * sent after the erase and the synchronisation block, a block at a time.
 */
#include "sim/support/frame_host.h"

#include <cstring>

#include "sim/models/image_loader.h"

namespace tirlo::sim::test {

std::vector<uint8_t> ImageArea(const TTirloUsbFirmware& image, std::optional<size_t> corruptAt) {
  std::vector<uint8_t> area(kFlashAreaSize);
  std::memcpy(area.data(), &image.Bin()->Main, area.size());
  if (corruptAt) area[*corruptAt] ^= 0x01;
  return area;
}

bool BeginFrameFlash(TSeamHost& host, const TTirloUsbFirmware& image) {
  uint8_t synchro[8];
  std::memcpy(synchro, &image.Bin()->SynchroPacket, sizeof synchro);
  return host.Plain(kFrameErase) && host.Write(kFrameSynchro, synchro);
}

bool WriteFrameBlocks(TSeamHost& host, std::span<const uint8_t> area, size_t from, size_t to) {
  for (size_t at = from; at < to; at += kFrameBlock) {
    // The block's offset travels in the request's value, so 16 bits must hold it.
    if (!host.Write(kFrameWrite, area.subspan(at, kFrameBlock), static_cast<uint16_t>(at))) return false;
  }
  return true;
}

}  // namespace tirlo::sim::test
