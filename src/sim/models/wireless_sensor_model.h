#pragma once
// A wireless sensor's firmware: the packets it radios to its target and how
// it takes commands from the host.
//
// Sensor packets: [flags][model][serial lo][serial hi][content], flags bits
// 0-4 the length L counting the flags byte, bit 5 service (1) or data (0),
// bit 6 inverted (bytes 1 to L-1 sent bitwise inverted).
//
// Data packets, one per packet slot while the signal is normal, with a
// counter that counts data packets:
// - WQ-M01, WQ-02 (22 bytes): counter, slow-channel byte (by counter AND 7:
//   bytes 0-3 of the distance coefficient x 65536, battery, the three
//   crystal bytes) and eight amplitude words (word 2c + e: channel c of the
//   quadrant detector for LED e). The amplitudes put the two LED spots 400
//   sensor units apart, LED 1 above LED 2, around the path point scaled by
//   400 / LedsDistance, so the host's spot, scale and angle formulas give
//   the path point with no rotation.
// - WQ-03 family (14 bytes; WQ-M02V3 15, with its status byte): counter
//   (bits 0-6), slow-channel byte (by counter modulo 6: battery at counter 0
//   and test sum 1 otherwise, test sum 2, angle word low and high, distance
//   word low and high) and two positions (x, y signed words) for the next
//   two path points. The angle word 10000 means no roll; the positions are
//   the path point x 50 / scale, the scale being what the host makes of the
//   distance word (word / 10000 x LedsDistance / 50).
//
// Service packets:
// - WQ-M01, WQ-02: battery (kind 0, raw byte) every 50th slot while the
//   battery is below its model's middle level; no signal (kind 1) instead
//   of data while the signal is none.
// - WQ-03 family: low signal (16 bytes, WQ-M02 family 15: amplitudes and
//   battery), no signal (18 bytes, battery; WQ-M02V3 19 with its status
//   byte), and the command answers (7 bytes: type, symbol).
//
// Commands (WQ-03 family). The host shows symbols on the sensor's target
// as a frequency pair (symbol k: the k-th pair (1000 + 200 i, 1000 + 200 j)
// for i < j). The sensor looks at its target's frequencies at each tick and
// answers each new symbol it sees with a confirmation (type 2, the symbol):
// 16 starts a command, nibbles 0-15 follow low nibble first, 33 stands
// between two equal nibbles, 54 ends it. At 54 it decodes [code][count]
// [data] and carries it out: 0xF1 (2 bytes) takes the new serial number
// (after answering under the old one), 0xF0 (4 bytes) stores the
// calibration scale, 0xF2 / 0xF3 (no data) step the voltage up / down on
// the WQ-03V2 alone; anything else is cancelled. It then answers type 1
// with 54 (carried out) or 53 (cancelled). The idle symbol 53 is never
// confirmed (the host shows it again on every unexpected answer, so a
// confirmation would loop); seen in the middle of a command it abandons
// the command. Symbols other than 16 are ignored outside a command.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sim/models/wireless_sensor_state.h"

namespace tirlo::sim {

// Symbols of the command mechanism.
inline constexpr uint8_t kSymbolStart = 16;
inline constexpr uint8_t kSymbolRepeat = 33;
inline constexpr uint8_t kSymbolIdle = 53;  // in a result: cancelled
inline constexpr uint8_t kSymbolEnd = 54;   // in a result: carried out
inline constexpr uint8_t kNumSymbols = 55;

// The symbol shown by a frequency pair (Hz), or nothing.
std::optional<uint8_t> SymbolOfFrequencies(uint32_t freq1, uint32_t freq2);
// The frequency pair of symbol 0-54.
std::pair<uint32_t, uint32_t> FrequenciesOfSymbol(uint8_t symbol);

using TSensorPacket = std::vector<uint8_t>;

// What the sensor sees of its target at a tick.
struct TSensorTargetView {
  uint32_t Freq1 = 0;  // Hz
  uint32_t Freq2 = 0;
  double LedsDistance = 190;
};

class TWirelessSensorModel {
 public:
  // `state` lives in the controller's state and outlives the model.
  explicit TWirelessSensorModel(TWirelessSensorState& state);

  TWirelessSensorState& State() const { return *fState; }
  void Rebind(TWirelessSensorState& state) { fState = &state; }

  // The sensor at simulated time `clockUs`: with its target in view, it
  // looks at the target's symbol and returns its answers and the packets of
  // the slots due since the last call, as radioed (inverted, faults
  // applied). Without the target (no power, gone, a bootloader) the slots
  // pass unused and it sees nothing.
  std::vector<TSensorPacket> Run(uint64_t clockUs, const TSensorTargetView* target);

  // The packet of the next slot as radioed (tests; Run uses it).
  TSensorPacket NextPacket(double ledsDistance);
  // Looks at a frequency pair; a new symbol queues the answers (tests; Run
  // uses it).
  void Watch(uint32_t freq1, uint32_t freq2);
  // The answers queued, in order, as radioed.
  std::vector<TSensorPacket> TakeAnswers();

  uint8_t Counter() const { return fCounter; }
  // Whether a command is being received (between 16 and 54).
  bool InCommand() const { return fInCommand; }

 private:
  TSensorPacket RegularPacket(double ledsDistance);
  TSensorPacket WQM01Data(double ledsDistance);
  TSensorPacket WQ03Data(double ledsDistance);
  TSensorPacket ServicePacket(uint8_t length);
  TSensorPacket NoSignal();
  TSensorPacket LowSignal();
  TSensorPacket Answer(uint8_t type, uint8_t symbol);
  TSensorPathPoint NextPoint();
  // Inversion and the packet faults, as the packet goes on air.
  TSensorPacket OnAir(TSensorPacket packet);
  void SeeSymbol(uint8_t symbol);
  void EndCommand();
  bool CarryOut(uint8_t code, const std::vector<uint8_t>& data);

  TWirelessSensorState* fState;
  uint64_t fClockUs = 0;  // at the last run
  uint64_t fCredit = 0;   // time x rate towards the next slot, 1000000 a slot
  uint64_t fSlots = 0;    // packets sent in slots
  uint8_t fCounter = 0;
  size_t fPathIndex = 0;
  std::optional<uint8_t> fLastSymbol;
  bool fInCommand = false;
  std::vector<uint8_t> fNibbles;
  std::vector<TSensorPacket> fAnswers;
};

}  // namespace tirlo::sim
