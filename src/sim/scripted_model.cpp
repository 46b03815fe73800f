/*
 * Plays a device from prepared tables and callbacks. ControlRequest tries the re-enumeration
 * table, then OnRequest, then stores what the host writes or answers what it reads.
 */
#include "sim/scripted_model.h"

#include <algorithm>

namespace tirlo::sim {

TScriptedModel::TScriptedModel(const TGUID& interfaceClass, uint16_t idVendor, uint16_t idProduct,
                               std::string serial)
    : fClass(interfaceClass), fDescriptor(MakeDeviceDescriptor(idVendor, idProduct, 0x0100)), fSerial(std::move(serial)) {}

std::optional<uint32_t> TScriptedModel::ControlRequest(const TSetupPacket& setup, std::span<uint8_t> data) {
  // Comes before OnRequest, so a request that triggers the re-enumeration is still answered below.
  // An unplugged device skips this step.
  if (auto it = fReenumerate.find(setup.Request); it != fReenumerate.end() && Port())
    Port()->Reenumerate(it->second());
  if (OnRequest) return OnRequest(setup, data);
  if (!(setup.RequestType & 0x80)) {
    fWritten[setup.Request].assign(data.begin(), data.end());
    return static_cast<uint32_t>(data.size());
  }
  const std::vector<uint8_t>* answer = nullptr;
  if (auto it = fAnswers.find(setup.Request); it != fAnswers.end()) answer = &it->second;
  else if (auto w = fWritten.find(setup.Request); w != fWritten.end()) answer = &w->second;
  if (!answer) return std::nullopt;
  // A longer answer is cut to the host's buffer: 8 bytes set and room for 4 give 4.
  size_t n = std::min(answer->size(), data.size());
  std::copy_n(answer->begin(), n, data.begin());
  return static_cast<uint32_t>(n);
}

std::optional<uint32_t> TScriptedModel::DriverRequest(uint32_t code, std::span<const uint8_t> in,
                                                      std::span<uint8_t> out) {
  return OnDriverRequest ? OnDriverRequest(code, in, out) : std::nullopt;
}

std::vector<TWinUsbPipeInformation> TScriptedModel::Pipes() const {
  return fPipes ? *fPipes : TDeviceModel::Pipes();
}

}  // namespace tirlo::sim
