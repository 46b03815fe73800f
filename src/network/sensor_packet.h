#pragma once
// The packet of a wireless sensor as a target relays it:
// [flags][model][serial low][serial high][content ...]. The flags byte
// holds L (bits 0-4, the length counting the flags byte), the kind (bit 5:
// service packet, clear: data packet) and the inversion (bit 6: bytes 1 to
// L - 1 are sent bitwise inverted). The flags byte itself is never
// inverted.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/byte_reader.h"

namespace tirlo {

inline constexpr uint8_t kSensorLengthMask = 0x1F;
inline constexpr uint8_t kSensorServiceBit = 0x20;
inline constexpr uint8_t kSensorInvertedBit = 0x40;
// Flags, model and serial: what every packet must hold to be told apart.
inline constexpr size_t kSensorHeaderSize = 4;
// The largest L the flags can give.
inline constexpr size_t kSensorPacketMaxSize = kSensorLengthMask;

inline size_t SensorPacketLength(std::span<const uint8_t> p) { return p.empty() ? 0 : p[0] & kSensorLengthMask; }
inline bool IsSensorServicePacket(std::span<const uint8_t> p) { return !p.empty() && (p[0] & kSensorServiceBit); }
inline bool IsSensorPacketInverted(std::span<const uint8_t> p) { return !p.empty() && (p[0] & kSensorInvertedBit); }

// Whether the packet holds the whole header and every byte its L claims.
inline bool SensorPacketWhole(std::span<const uint8_t> p) {
  size_t length = SensorPacketLength(p);
  return length >= kSensorHeaderSize && length <= p.size();
}

// Byte i as sent before the inversion; i from 1 to L - 1.
inline uint8_t SensorPacketByte(std::span<const uint8_t> p, size_t i) {
  return IsSensorPacketInverted(p) ? static_cast<uint8_t>(~p[i]) : p[i];
}

// Model and serial of a packet holding its header, the inversion undone.
inline uint8_t SensorPacketModel(std::span<const uint8_t> p) { return SensorPacketByte(p, 1); }
inline uint16_t SensorPacketSerial(std::span<const uint8_t> p) {
  const uint8_t bytes[] = {SensorPacketByte(p, 2), SensorPacketByte(p, 3)};
  uint16_t serial = 0;
  TByteReader(bytes).ReadWord(serial);
  return serial;
}

}  // namespace tirlo
