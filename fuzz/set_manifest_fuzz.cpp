// Arbitrary bytes as a published manifest and as its signature file: read,
// and a manifest that reads is written and read back to the same values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/firmware_error.h"
#include "firmware/set_manifest.h"

namespace {

void ReadAsManifest(const uint8_t* data, size_t size) {
  tirlo::TSetManifest m;
  try {
    m = tirlo::ReadManifest({data, size});
  } catch (const tirlo::TFirmwareError&) {
    return;
  }
  const std::string text = tirlo::ManifestText(m);
  const tirlo::TSetManifest again =
      tirlo::ReadManifest({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  if (again.Serial != m.Serial || again.Expires != m.Expires || again.Images != m.Images) __builtin_trap();
}

void ReadAsSignature(const uint8_t* data, size_t size) {
  try {
    tirlo::ReadSignature({data, size});
  } catch (const tirlo::TFirmwareError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAsManifest(data, size);
  ReadAsSignature(data, size);
  return 0;
}
