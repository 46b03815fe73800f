#pragma once
// A wireless aiming sensor heard through a target of the network
// controller: its identity (model and serial), battery, signal limits, the
// target it aims at, the point filters and the points queue. The
// controller creates one object per sensor from the sensor's first packet
// and owns it; every call comes on the main thread, and the events are
// raised inside Feed.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

#include "common/filters.h"
#include "common/points_queue.h"

namespace tirlo {

class TCustomWirelessSensor;
class TTirloTargetObject;

enum class TBatteryState { batteryCritical, batteryLow, batteryMid, batteryHigh };

// The signal amplitudes a sensor reports when its signal is weak.
struct TTirloWQLowSignal {
  uint8_t Amplitudes[8] = {};
};
using PTirloWQLowSignal = TTirloWQLowSignal*;

using TWirelessSensorEvent = std::function<void(TCustomWirelessSensor& Sender)>;
// The point is valid only during the call.
using TWirelessPointEvent = std::function<void(TCustomWirelessSensor& Sender, const TQueuedPoint_V1* P)>;
using TTirloWQLowSignalEvent = std::function<void(TCustomWirelessSensor& Sender, const TTirloWQLowSignal* Amp)>;

class TCustomWirelessSensor {
 public:
  TCustomWirelessSensor();
  // Empties the queue, then raises OnDestroy (the handler must not use the
  // points or the filters).
  virtual ~TCustomWirelessSensor();
  TCustomWirelessSensor(const TCustomWirelessSensor&) = delete;
  TCustomWirelessSensor& operator=(const TCustomWirelessSensor&) = delete;

  // Called after the target or the scale mode changed.
  virtual void TargetChanged() {}
  // Takes the serial number from a packet; false when the model refuses it.
  virtual bool GetSerialFromPacket(std::span<const uint8_t> APacket);
  // Whether the packet is this sensor's: its model and serial. The packet
  // is not changed.
  virtual bool CheckPacket(std::span<const uint8_t> APacket) const;
  // Whether the packet holds every byte its handling reads: the header, at
  // most as many bytes as are there, and the least the model reads for
  // the packet's kind.
  virtual bool PacketFits(std::span<const uint8_t> APacket) const;
  // Undoes the inversion in place and handles the packet; a packet that
  // does not fit is ignored.
  virtual void Feed(std::span<uint8_t> APacket);
  // Only models with voltage control send these.
  virtual bool SetHigherVoltage() { return false; }
  virtual bool SetLowerVoltage() { return false; }
  // "TW:" and the barcode text of model and serial.
  virtual std::string Code128() const;

  // Scale from the fixed shooting distance; the scale filter is not used.
  void SetStaticTarget(double Distance, TTirloTargetObject* ATarget);
  // Scale from the target geometry.
  void SetDynamicTarget(TTirloTargetObject* ATarget);
  // The target object goes away: the sensor forgets it and keeps its scale
  // mode; the next packet through a target binds it again.
  void ForgetTarget() { fTarget = nullptr; }
  TPointsArray GetPoints() { return fQueue.Get(); }
  bool ValidSerial() const { return fSerial != 0 && fSerial != 0xFFFF; }
  TBatteryState BatteryState() const;
  // 0-100, halves rounded to the even neighbour.
  uint8_t BatteryLevel() const;
  // The sensor's crystal oscillator failed to start.
  bool XTFailed() const { return fDeviceStatusBits & 1; }
  void ResetFilters();

  uint8_t HardwareId() const { return fHardwareId; }
  uint16_t Serial() const { return fSerial; }
  float Battery() const { return fBattery; }
  TTirloTargetObject* Target() const { return fTarget; }
  void SetTarget(TTirloTargetObject* value) { SetDynamicTarget(value); }
  bool DynamicScale() const { return fDynamicScale; }
  double RealDistance() const { return fRealDistance; }
  double MeasuredDistance() const { return fMeasuredDistance; }
  double Angle() const { return fAngle; }
  double DistanceK() const { return fDistanceK; }
  double Scale() const { return fScale; }
  uint8_t DeviceStatusBits() const { return fDeviceStatusBits; }
  const std::string& ShortName() const { return fShortName; }
  const std::string& LongName() const { return fLongName; }
  float BatteryMin() const { return fBatteryMin; }
  float BatteryMid() const { return fBatteryMid; }
  float BatteryHigh() const { return fBatteryHigh; }
  float BatteryMax() const { return fBatteryMax; }
  uint16_t MaxPiezoLevel() const { return fMaxPiezoLevel; }
  bool HasVoltageControl() const { return fHasVoltageControl; }
  float NormalSignal() const { return fNormalSignal; }
  float MaxSignal() const { return fMaxSignal; }
  float MinSignal() const { return fMinSignal; }
  float MaxNormalSignal() const { return fMaxNormalSignal; }
  float MinNormalSignal() const { return fMinNormalSignal; }
  bool StorePoints() const { return fStorePoints; }
  void SetStorePoints(bool value) { fStorePoints = value; }
  bool AngleOn() const { return fAngleOn; }
  void SetAngleOn(bool value) { fAngleOn = value; }

  void SetOnNewPoint(TWirelessPointEvent value) { fOnNewPoint = std::move(value); }
  void SetOnLowBattery(TWirelessSensorEvent value) { fOnLowBattery = std::move(value); }
  void SetOnNoSignal(TWirelessSensorEvent value) { fOnNoSignal = std::move(value); }
  void SetOnLowSignal(TTirloWQLowSignalEvent value) { fOnLowSignal = std::move(value); }
  void SetOnDestroy(TWirelessSensorEvent value) { fOnDestroy = std::move(value); }
  void SetOnBattery(TWirelessSensorEvent value) { fOnBattery = std::move(value); }

 protected:
  // The geometry of the target the sensor aims at, or that of an LED
  // target when it has none.
  struct TGeometry {
    double LedsDistance;
    double LedsX[2];
    double LedsY[2];
    uint16_t Index;
  };
  TGeometry Geometry() const;
  // The tick count in milliseconds.
  static uint32_t Now();
  // To OnNewPoint when bound, else into the queue when StorePoints is on.
  void DeliverPoint(const TQueuedPoint_V1& P);
  void SetBatteryThresholds15V();
  void SetBatteryThresholds42V();
  void SetSignalLimits(float normal, float max, float min, float maxNormal, float minNormal);
  void SetUpFilter(TCheb2& filter, double cutOff);

  uint8_t fHardwareId = 0;
  uint16_t fSerial = 0;
  float fBattery = 0;
  TTirloTargetObject* fTarget = nullptr;
  bool fDynamicScale = false;
  double fRealDistance = 0;
  double fMeasuredDistance = 0;
  double fAngle = 0;
  bool fAngleOn = true;
  double fDistanceK = 0;
  double fScale = 0;
  TPointsQueue fQueue;
  bool fStorePoints = false;
  TWirelessPointEvent fOnNewPoint;
  TWirelessSensorEvent fOnLowBattery;
  TWirelessSensorEvent fOnNoSignal;
  TTirloWQLowSignalEvent fOnLowSignal;
  TWirelessSensorEvent fOnDestroy;
  TWirelessSensorEvent fOnBattery;
  std::string fShortName = "???";
  std::string fLongName = "Wireless sensor (unknown)";
  float fBatteryMin = 0;
  float fBatteryMid = 0;
  float fBatteryHigh = 0;
  float fBatteryMax = 0;
  uint16_t fMaxPiezoLevel = 255;
  bool fHasVoltageControl = false;
  float fNormalSignal = 400;
  float fMaxSignal = 1023;
  float fMinSignal = 0;
  float fMaxNormalSignal = 600;
  float fMinNormalSignal = 250;
  uint8_t fDeviceStatusBits = 0;
  TCheb2 fScaleCheb;
  TAngleCheb2 fAngleCheb;
  TCheb2 fXCheb;
  TCheb2 fYCheb;
};

// The sensors of the WQ family: serial from the packet, inversion undone,
// service and data packets to their handlers, battery voltage per model.
class TWQCustomSensor : public TCustomWirelessSensor {
 public:
  bool GetSerialFromPacket(std::span<const uint8_t> APacket) override;
  bool PacketFits(std::span<const uint8_t> APacket) const override;
  void Feed(std::span<uint8_t> APacket) override;
  // Volts from the raw battery byte.
  virtual float BatteryVoltage(uint8_t Raw) const = 0;
  uint8_t BatteryRaw() const { return bBattery; }

 protected:
  // The packets come with the inversion undone and fitting.
  virtual void HandleServicePacket(std::span<const uint8_t> APacket) = 0;
  virtual void HandleDataPacket(std::span<const uint8_t> APacket) = 0;
  // The least L the handlers read of each kind.
  virtual size_t MinServiceSize() const = 0;
  virtual size_t MinDataSize() const = 0;
  // Raw x 4 / 1023 x Vref x k.
  static float Voltage(uint8_t Raw, double Vref, double k);
  // A raw byte that differs from the last one sets the battery and raises
  // OnBattery; an equal one changes nothing.
  void UpdateBattery(uint8_t Raw);

  uint8_t bBattery = 0;
};

}  // namespace tirlo
