#pragma once
// The content of WQ sensor packets as records: bytes in, a record out, or
// nothing when the packet is too short for what its kind holds. The packet
// is given trimmed to its L with the inversion undone. No state, no I/O:
// the sensor classes apply the records to their filters and geometry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tirlo {

// --- WQ-M01 and WQ-02 ---

// Service packet kinds (byte 4).
inline constexpr uint8_t kWQM01ServiceBattery = 0;
inline constexpr uint8_t kWQM01ServiceNoSignal = 1;

struct TWQM01Service {
  uint8_t Kind = 0;
  uint8_t Battery = 0;  // raw battery byte, battery packets only
};

struct TWQM01Data {
  uint8_t Counter = 0;
  uint8_t Slow = 0;
  // Word 2c + e is channel c of LED e.
  std::array<uint16_t, 8> Words{};
  bool HasMic = false;
  uint8_t MicIndex = 0;
  uint8_t Mic = 0;
};

// The length a service packet of this kind needs: the kind byte, and the
// value after it for a battery packet.
size_t WQM01ServiceSize(uint8_t kind);
std::optional<TWQM01Service> DecodeWQM01Service(std::span<const uint8_t> packet);
std::optional<TWQM01Data> DecodeWQM01Data(std::span<const uint8_t> packet);

// --- The WQ-03 family ---

enum class TWQ03ServiceKind { Answer, LowSignal, NoSignal };

struct TWQ03Service {
  TWQ03ServiceKind Kind = TWQ03ServiceKind::Answer;
  uint8_t AnswerType = 0;
  uint8_t AnswerSymbol = 0;
  std::array<uint8_t, 8> Amplitudes{};  // low signal only
  uint8_t Battery = 0;                  // low signal and no signal
  std::optional<uint8_t> Status;        // the no-signal packet with status bits
};

struct TWQ03Data {
  uint8_t Counter = 0;  // bits 0-6
  bool OffScale = false;
  uint8_t Slow = 0;
  std::array<int16_t, 4> Positions{};  // x and y of the first point, then the second
  bool HasMic = false;
  uint8_t MicIndex = 0;
  uint8_t Mic = 0;
  std::optional<uint32_t> Scale;   // the absolute scale
  std::optional<uint8_t> Status;   // WQ-M02V3 only: the status bits, 0 when the tail has none
};

// By length: the 7-byte answer, the 15- and 16-byte low signal, the 18-byte
// no signal and the 19-byte no signal with status bits; other lengths give
// nothing.
std::optional<TWQ03Service> DecodeWQ03Service(std::span<const uint8_t> packet);
// The tail told by the length, as the WQ-03 to WQ-M02V2 send it.
std::optional<TWQ03Data> DecodeWQ03Data(std::span<const uint8_t> packet);
// The tail as the WQ-M02V3 sends it: an odd length ends with status bits.
std::optional<TWQ03Data> DecodeWQM02V3Data(std::span<const uint8_t> packet);

}  // namespace tirlo
