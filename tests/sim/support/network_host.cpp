/*
 * Talks to the targets behind the network controller and takes apart what comes back. The flashing
 * steps build command bytes and send them through TargetCommand, which writes the command and then
 * reads the answer in a second request; an answer of exactly one byte 1 means success. Flashing
 * needs BeginTargetFlash first, then the blocks, then ValidateTarget.
 */
#include "sim/support/network_host.h"

#include <cstring>

namespace tirlo::sim::test {
namespace {

constexpr uint16_t kEraseTimeout = 0xBA98;
constexpr uint16_t kWriteTimeout = 0x87D0;
constexpr uint16_t kValidateTimeout = 0xF530;

bool AnsweredOne(const std::optional<TBytes>& answer) { return answer && *answer == TBytes{1}; }

}  // namespace

std::optional<TBytes> TargetCommand(TSeamHost& host, uint8_t index, TBytes command, uint16_t answerSize,
                                    uint16_t timeout) {
  // The target's bus index goes in the request's index, the timeout in its value.
  if (!host.Write(kNcCommand, command, timeout, index)) return std::nullopt;
  if (answerSize == 0) return TBytes{};
  return host.Read(kNcAnswer, answerSize, timeout, index);
}

bool PowerOn(TSeamHost& host, bool on) { return host.Plain(kNcPower, on ? 1 : 0); }

std::vector<TBytes> Packets(std::span<const uint8_t> bytes) {
  std::vector<TBytes> packets;
  for (size_t at = 0; at < bytes.size();) {
    size_t length = bytes[at];
    // The length counts its own byte and the id, so 2 is the least; a 0 would keep the loop in
    // place.
    if (length < 2 || at + length > bytes.size()) break;
    packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return packets;
}

TBytes StatusPacket(std::initializer_list<std::pair<uint8_t, uint8_t>> occupied) {
  TBytes packet(18, 0);
  packet[0] = 18;
  packet[1] = 0x88;
  // Index 1 lands in byte 2, after length and id, and index 16 in byte 17, the last.
  for (auto [index, status] : occupied) packet[1 + index] = status;
  return packet;
}

bool BeginTargetFlash(TSeamHost& host, uint8_t index, const TTirloUsbFirmware& image) {
  TBytes synchro = {kTsSynchro, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(synchro.data() + 1, &image.Bin()->SynchroPacket, 8);
  return AnsweredOne(TargetCommand(host, index, {kTsErase}, 1, kEraseTimeout)) &&
         AnsweredOne(TargetCommand(host, index, synchro, 1));
}

bool WriteTargetBlocks(TSeamHost& host, uint8_t index, std::span<const uint8_t> area, size_t from, size_t to) {
  for (size_t at = from; at < to; at += kTargetBlock) {
    // The offset goes low byte first: 0x1238 becomes 0x38, 0x12.
    TBytes frame = {kTsWrite, kTargetBlock, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8)};
    frame.insert(frame.end(), area.begin() + static_cast<std::ptrdiff_t>(at),
                 area.begin() + static_cast<std::ptrdiff_t>(at + kTargetBlock));
    if (!AnsweredOne(TargetCommand(host, index, frame, 1, kWriteTimeout))) return false;
  }
  return true;
}

std::optional<uint8_t> ValidateTarget(TSeamHost& host, uint8_t index) {
  auto answer = TargetCommand(host, index, {kTsValidate}, 1, kValidateTimeout);
  if (!answer || answer->size() != 1) return std::nullopt;
  return (*answer)[0];
}

}  // namespace tirlo::sim::test
