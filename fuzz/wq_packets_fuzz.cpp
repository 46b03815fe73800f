// The WQ packet decoders alone on arbitrary bytes, taken as a packet with
// the inversion undone. A decoder gives a record only for a packet that
// holds what its kind reads.
#include "network/wq_packets.h"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace tirlo;

namespace {

constexpr size_t kDataHeadSize = 14;

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckM01(std::span<const uint8_t> packet) {
  std::optional<TWQM01Service> service = DecodeWQM01Service(packet);
  bool hasKind = packet.size() > 4;
  Require(service.has_value() == (hasKind && packet.size() >= WQM01ServiceSize(packet[4])));
  std::optional<TWQM01Data> data = DecodeWQM01Data(packet);
  Require(data.has_value() == (packet.size() >= 22));
  Require(!data || data->HasMic == (packet.size() >= 24));
}

void CheckWQ03(std::span<const uint8_t> packet) {
  std::optional<TWQ03Service> service = DecodeWQ03Service(packet);
  Require(!service || service->Status.has_value() == (packet.size() == 19));
  for (auto decode : {DecodeWQ03Data, DecodeWQM02V3Data}) {
    std::optional<TWQ03Data> data = decode(packet);
    Require(data.has_value() == (packet.size() >= kDataHeadSize));
    Require(!data || data->Counter < 0x80);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> packet(data, size);
  CheckM01(packet);
  CheckWQ03(packet);
  return 0;
}
