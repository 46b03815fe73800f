#pragma once
// The base of every target object: a target reached through a controller
// (the frame of the USB target controller, the targets of the RS-485
// network). It carries the identity the controller reported, the LED
// geometry and the signal operations each kind fills in. Target objects
// belong to their controller; other holders drop their references in the
// controller's disconnect events.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/serial_number.h"

namespace tirlo {

class TBootloader;
class TCommonTirloUsbDevice;

class TTirloTargetObject {
 public:
  // fTargetType of an object that stands for no target.
  static constexpr uint8_t kNoTarget = 255;

  TTirloTargetObject(TCommonTirloUsbDevice* AParent, int AIndex);
  virtual ~TTirloTargetObject() = default;
  TTirloTargetObject(const TTirloTargetObject&) = delete;
  TTirloTargetObject& operator=(const TTirloTargetObject&) = delete;

  // Sets the defaults; each kind adds its own after the base's.
  virtual void Initialize();
  virtual bool Lock(const TDeviceKey& AKey);
  virtual bool Unlock(const TDeviceKey& AKey);
  virtual bool SetSignal(double Signal1, double Signal2) = 0;
  virtual bool SetFrequencies(int Freq1, int Freq2) = 0;
  virtual double Signal1() = 0;
  virtual double Signal2() = 0;
  // "TC:" and the serial number's barcode text.
  virtual std::string Code128() const;
  virtual bool UpdateNeeded() { return false; }
  // The object's bootloader side, when the target runs its bootloader.
  virtual TBootloader* AsBootloader() { return nullptr; }

  bool Valid() const { return fTargetType != kNoTarget; }
  void Log(const std::string& s);

  uint16_t FWVersion() const { return fFWVersion; }
  uint16_t HWVersion() const { return fHWVersion; }
  const TSerialNum& SerialNum() const { return fSerial; }
  TCommonTirloUsbDevice* Parent() const { return fParent; }
  int Index() const { return fIndex; }
  bool Locked() const { return fLocked; }
  const std::string& ModelDescription() const { return fModelDescription; }
  const std::string& ModelType() const { return fModelType; }
  double LedsDistance() const { return fLedsDistance; }
  uint16_t idProduct() const { return fProductId; }
  uint8_t TargetType() const { return fTargetType; }
  double RealDistance() const { return fRealDistance; }
  void SetRealDistance(double value) { fRealDistance = value; }
  double EmulatedDistance() const { return fEmulatedDistance; }
  void SetEmulatedDistance(double value) { fEmulatedDistance = value; }
  bool Logging() const { return fLogging; }
  void SetLogging(bool value) { fLogging = value; }
  void SetLogStrings(std::vector<std::string>* value) { fLog = value; }

  std::array<double, 2> LedsX{0, 0};
  std::array<double, 2> LedsY{-95, 95};

 protected:
  // Takes the model texts of the product's catalogue row.
  void SetModel(uint16_t productId);

  int fIndex;
  std::vector<std::string>* fLog = nullptr;
  bool fLogging = false;
  TCommonTirloUsbDevice* fParent;
  TSerialNum fSerial;
  std::string fModelDescription;
  std::string fModelType;
  uint8_t fTargetType = kNoTarget;
  uint16_t fProductId = 0;
  uint16_t fFWVersion = 0;
  uint16_t fHWVersion = 0;
  bool fLocked = false;
  double fLedsDistance = 190;
  double fRealDistance = 10;
  double fEmulatedDistance = 10;
};

}  // namespace tirlo
