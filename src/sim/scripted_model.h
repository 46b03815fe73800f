#pragma once
// A device whose answers a test sets: the test model of the USB layer.
//
// A device-to-host request is answered with the bytes set for its bRequest
// (SetAnswer), else with the data of the last host-to-device request of the
// same bRequest (an echo), else it stalls. OnRequest, when set, answers
// everything instead.
#include <functional>
#include <map>
#include <vector>

#include "sim/device_model.h"

namespace tirlo::sim {

class TScriptedModel : public TDeviceModel {
 public:
  TScriptedModel(const TGUID& interfaceClass, uint16_t idVendor, uint16_t idProduct, std::string serial = {});

  void SetAnswer(uint8_t request, std::vector<uint8_t> bytes) { fAnswers[request] = std::move(bytes); }
  void SetPipes(std::vector<TWinUsbPipeInformation> pipes) { fPipes = std::move(pipes); }
  // Request `request` makes the device leave and come back as makeNext().
  void SetReenumerateOn(uint8_t request, std::function<std::unique_ptr<TDeviceModel>()> makeNext) {
    fReenumerate[request] = std::move(makeNext);
  }

  std::function<std::optional<uint32_t>(const TSetupPacket&, std::span<uint8_t>)> OnRequest;
  std::function<std::optional<uint32_t>(uint32_t, std::span<const uint8_t>, std::span<uint8_t>)> OnDriverRequest;

  // The host side of the device while it is plugged in (null otherwise).
  TDevicePort* HostPort() const { return Port(); }

  TGUID InterfaceClass() const override { return fClass; }
  TDeviceDescriptorBytes DeviceDescriptor() const override { return fDescriptor; }
  std::string PathSerial() const override { return fSerial; }
  std::optional<uint32_t> ControlRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;
  std::optional<uint32_t> DriverRequest(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) override;
  std::vector<TWinUsbPipeInformation> Pipes() const override;

 private:
  TGUID fClass;
  TDeviceDescriptorBytes fDescriptor;
  std::string fSerial;
  std::map<uint8_t, std::vector<uint8_t>> fAnswers;
  std::map<uint8_t, std::vector<uint8_t>> fWritten;
  std::map<uint8_t, std::function<std::unique_ptr<TDeviceModel>()>> fReenumerate;
  std::optional<std::vector<TWinUsbPipeInformation>> fPipes;
};

}  // namespace tirlo::sim
