#pragma once
// What passes between the host and the vendor's kernel driver: the I/O control
// codes, the 8-byte request header of a vendor control request and the packets
// of the driver's read stream.
#include <array>
#include <cstdint>
#include <functional>
#include <span>

namespace tirlo {

// I/O control code of a driver function: device type 0x22, buffered, any access.
constexpr uint32_t DriverControlCode(uint32_t function) { return 0x220000u + 4u * function; }

constexpr uint32_t IOCTL_VENDOR_REQUEST = DriverControlCode(0x800);       // 0x222000
constexpr uint32_t IOCTL_GET_DRIVER_VERSION = DriverControlCode(0x881);   // 0x222204
constexpr uint32_t IOCTL_GET_DEVICE_DESCRIPTOR = DriverControlCode(0x882);  // 0x222208
constexpr uint32_t IOCTL_GET_LOG_SIZE = DriverControlCode(0x885);         // 0x222214
constexpr uint32_t IOCTL_GET_LOG = DriverControlCode(0x886);              // 0x222218
constexpr uint32_t IOCTL_CLEAR_LOG = DriverControlCode(0x887);            // 0x22221C
constexpr uint32_t IOCTL_ENABLE_LOG = DriverControlCode(0x888);           // 0x222220
constexpr uint32_t IOCTL_DISABLE_LOG = DriverControlCode(0x889);          // 0x222224

// Driver versions that matter: a driver that does not answer its version counts
// as Early; the descriptor request exists from 0x0207, the log from 0x0217.
constexpr uint16_t kDriverVersionEarly = 0x0100;
constexpr uint16_t kDriverVersionDescriptor = 0x0207;
constexpr uint16_t kDriverVersionLog = 0x0217;

constexpr std::size_t kDriverRequestHeaderSize = 8;
using TDriverRequestHeader = std::array<uint8_t, kDriverRequestHeaderSize>;

// The header of a vendor control request: bRequest, 0, wValue, wIndex and the
// number of OUT data bytes that follow, little-endian.
TDriverRequestHeader MakeDriverRequestHeader(uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                             uint16_t outLength);

// Read stream packets: [type][32-bit little-endian length][payload].
constexpr uint8_t kDriverPacketData = 0x44;
constexpr uint8_t kDriverPacketEvent = 0x88;
constexpr std::size_t kDriverPacketHeaderSize = 5;

using TDriverPacketHandler = std::function<void(std::span<const uint8_t> payload)>;

// Walks one block of the read stream from its start, calling onData for data
// packets and onEvent for event packets, in order. An unknown type or a packet
// running past the end of the block ends the walk; the rest is dropped.
// Returns the number of packets delivered.
std::size_t SplitDriverStream(std::span<const uint8_t> block, const TDriverPacketHandler& onData,
                              const TDriverPacketHandler& onEvent);

}  // namespace tirlo
