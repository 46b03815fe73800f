/*
 * Decodes sensor packets by walking a byte reader over what follows the four header bytes. The
 * reads run unchecked in a row, and one look at Failed() afterwards rejects a short packet. The
 * packet's exact length then picks the layout of the rest, so callers must pass the span without
 * padding. The two position decoders share ReadWQ03Head and ReadMic and differ in how they split
 * the tail.
 */
#include "network/wq_packets.h"

#include "common/byte_reader.h"

namespace tirlo {
namespace {

// Flags, model and serial come before the content.
constexpr size_t kHeaderSize = 4;
// 4 header bytes, counter, slow channel and four 2-byte positions: 4 + 1 + 1 + 8 = 14.
constexpr size_t kTailOffset = 14;
// WQ-03 service packets by length.
constexpr size_t kAnswerSize = 7;
constexpr size_t kLowSignalSize = 15;
constexpr size_t kLowSignalLongSize = 16;
constexpr size_t kNoSignalSize = 18;
constexpr size_t kNoSignalStatusSize = 19;
// Counted from the start of the packet, so the header is subtracted when skipping there.
constexpr size_t kNoSignalBatteryOffset = 15;
// Past this length a WQ-M02V3 tail holds nothing the host reads.
constexpr size_t kWQM02V3LongestTail = 19;

TByteReader ContentReader(std::span<const uint8_t> packet) {
  TByteReader reader(packet);
  reader.Skip(kHeaderSize);
  return reader;
}

// Counter, slow channel and the two positions.
std::optional<TWQ03Data> ReadWQ03Head(TByteReader& reader) {
  TWQ03Data d;
  uint8_t counter = 0;
  reader.ReadByte(counter);
  reader.ReadByte(d.Slow);
  for (int16_t& position : d.Positions) {
    uint16_t word = 0;
    reader.ReadWord(word);
    position = static_cast<int16_t>(word);
  }
  if (reader.Failed()) return std::nullopt;
  // The top bit is a flag of its own: byte 0x85 gives counter 5 with OffScale set.
  d.Counter = counter & 0x7F;
  d.OffScale = counter & 0x80;
  return d;
}

// The microphone index (low nibble) and level.
void ReadMic(TByteReader& reader, TWQ03Data& d) {
  uint8_t index = 0;
  reader.ReadByte(index);
  reader.ReadByte(d.Mic);
  d.MicIndex = index & 0x0F;
  d.HasMic = true;
}

}  // namespace

size_t WQM01ServiceSize(uint8_t kind) { return kind == kWQM01ServiceBattery ? kHeaderSize + 2 : kHeaderSize + 1; }

std::optional<TWQM01Service> DecodeWQM01Service(std::span<const uint8_t> packet) {
  TWQM01Service s;
  TByteReader reader = ContentReader(packet);
  if (!reader.ReadByte(s.Kind)) return std::nullopt;
  if (s.Kind == kWQM01ServiceBattery && !reader.ReadByte(s.Battery)) return std::nullopt;
  return s;
}

std::optional<TWQM01Data> DecodeWQM01Data(std::span<const uint8_t> packet) {
  TWQM01Data d;
  TByteReader reader = ContentReader(packet);
  reader.ReadByte(d.Counter);
  reader.ReadByte(d.Slow);
  for (uint16_t& word : d.Words) reader.ReadWord(word);
  if (reader.Failed()) return std::nullopt;
  // The microphone bytes are read only when both are there.
  if (reader.Left() >= 2) {
    reader.ReadByte(d.MicIndex);
    reader.ReadByte(d.Mic);
    d.HasMic = true;
  }
  return d;
}

std::optional<TWQ03Service> DecodeWQ03Service(std::span<const uint8_t> packet) {
  TWQ03Service s;
  TByteReader reader = ContentReader(packet);
  switch (packet.size()) {
    case kAnswerSize:
      reader.ReadByte(s.AnswerType);
      reader.ReadByte(s.AnswerSymbol);
      break;
    case kLowSignalSize:
    case kLowSignalLongSize:
      s.Kind = TWQ03ServiceKind::LowSignal;
      reader.ReadBytes(s.Amplitudes);
      reader.ReadByte(s.Battery);
      break;
    case kNoSignalSize:
    case kNoSignalStatusSize:
      s.Kind = TWQ03ServiceKind::NoSignal;
      reader.Skip(kNoSignalBatteryOffset - kHeaderSize);
      reader.ReadByte(s.Battery);
      if (packet.size() == kNoSignalStatusSize) {
        // The battery byte was at 15, so skipping 16 and 17 leaves the reader at 18, the last byte
        // of the 19.
        reader.Skip(2);
        s.Status.emplace();
        reader.ReadByte(*s.Status);
      }
      break;
    default: return std::nullopt;
  }
  if (reader.Failed()) return std::nullopt;
  return s;
}

std::optional<TWQ03Data> DecodeWQ03Data(std::span<const uint8_t> packet) {
  TByteReader reader = ContentReader(packet);
  std::optional<TWQ03Data> d = ReadWQ03Head(reader);
  if (!d) return std::nullopt;
  // Two bytes of tail are a microphone pair, three have one byte before the pair, four are the
  // scale. Other lengths still return the head.
  switch (packet.size()) {
    case 16:
      // A marked index byte comes without a microphone value.
      if (!(packet[kTailOffset] & 0x80)) ReadMic(reader, *d);
      break;
    case 17:
      reader.Skip(1);
      ReadMic(reader, *d);
      break;
    case 18: reader.ReadLong(d->Scale.emplace()); break;
    default: break;
  }
  return d;
}

std::optional<TWQ03Data> DecodeWQM02V3Data(std::span<const uint8_t> packet) {
  TByteReader reader = ContentReader(packet);
  std::optional<TWQ03Data> d = ReadWQ03Head(reader);
  // A longer packet returns with Status empty, not 0.
  if (!d || packet.size() > kWQM02V3LongestTail) return d;
  // The tail is used up from the front: 3 bytes are microphone and status, 5 are scale and status,
  // 1 is status alone. After either read at most one byte is left for tails of up to 5.
  if (reader.Left() == 2 || reader.Left() == 3) ReadMic(reader, *d);
  if (reader.Left() >= 4) reader.ReadLong(d->Scale.emplace());
  // An odd length ends with the status bits.
  d->Status = 0;
  if (reader.Left() == 1) reader.ReadByte(*d->Status);
  return d;
}

}  // namespace tirlo
