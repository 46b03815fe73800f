/*
 * Declares the sensor class, which joins two jobs around shared state: request methods that
 * configure the device, and a stream path that turns bytes into points. Bytes enter through
 * DataReceived or DoData, gather in the stream decoder, and leave as frames that are corrected,
 * normalized, scaled and rotated before going to a handler or the queue. The version numbers and
 * the oscilloscope flag decide how the stream is cut, so a change of mode has to clear it. Target,
 * calibration, scale and angle settings are read anew for each frame and take effect on the next
 * one.
 */
#pragma once
// The USB optical sensor: identity by hardware generation, the user access
// lock, calibration kept in the sensor's flash, sampling and signal
// parameters, the oscilloscope mode, and the data stream that turns received
// frames into aiming points.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/filters.h"
#include "common/points_queue.h"
#include "devices/common_tirlo_usb_device.h"
#include "devices/phase_correction.h"
#include "devices/sensor_calibration.h"
#include "devices/sensor_stream_decoder.h"

namespace tirlo {

// Declared ahead because the callback types below name the class.
class TTirloSensorUsbDevice;

using TTirloPointEvent = std::function<void(TTirloSensorUsbDevice& Sender, const TQueuedPoint_V1* Point)>;
using TTirloOscDataEvent =
    std::function<void(TTirloSensorUsbDevice& Sender, std::span<const uint16_t> Data)>;

// Owns its phase corrections, filters, stream and queue. Handlers are called from inside the data
// methods, so they run on whatever thread delivers the data and hold up the next frame until they
// return.
class TTirloSensorUsbDevice : public TCommonTirloUsbDevice {
 public:
  static constexpr int kFrameSize = TSensorFrame::kSize;
  static constexpr int kLegacyFrameSize = TUsbFrame::kSize;
  static constexpr int kLegacyFirstPiece = TUsbFrame::kFirstPiece;
  static constexpr int kLegacySecondPiece = TUsbFrame::kSecondPiece;
  static constexpr uint8_t kRecordId = TSensorRecords::kId;
  static constexpr int kRecordHeaderSize = TSensorRecords::kHeaderSize;

  explicit TTirloSensorUsbDevice(std::string devicePath);
  ~TTirloSensorUsbDevice() override;

  bool Open() override;

  // Identity.
  bool GetSerialNum(PSerialNum Serial) override;
  bool GetVersion(uint16_t& HW, uint16_t& SW) override;
  bool GetProtocolVersion(PProtocolVersion AVersion = nullptr) override;
  std::string ModelDescription() override { return "TIRLO USB optical sensor"; }
  std::string ModelType() override;
  std::string DeveloperName() override;
  TTirloUsbTransceiver UsbTransceiver() override;
  bool NeedToRecoverOptionsAfterUpdate() override;

  // User access lock.
  bool GetLocked(bool& ALocked) override;
  bool Lock(const TDeviceKey& Key);
  bool Enable(const TDeviceKey& Key);
  // Unlocking through the base class is the same operation as Enable, including its bookkeeping
  // for a later Start.
  bool Unlock(const TDeviceKey& AKey) override { return Enable(AKey); }

  // Measurement control.
  bool Start();
  bool Stop();
  virtual bool SetOscMode(bool TurnOn, uint16_t Channel = 0);
  bool OscMode() const { return fOscMode; }

  // Sampling and signal parameters.
  bool GetSamplingParameters();
  bool GetOffScaleADCValue();
  bool SetOffScaleADCValue(uint16_t AValue);
  bool GetPiezoParams();
  bool SetPiezoParams(uint16_t MinPiezoLevel, uint16_t MinPiezoDelta0);
  bool SetPiezoEdgeDetectionSamples(uint16_t Value);
  // Sent to every hardware generation, unlike SetPiezoParams, which refuses hardware below 5.
  bool SetPiesoLevel(uint16_t Value);
  bool GetADCParams();
  bool ReconfigureADC(uint8_t SHT, uint8_t Divider, uint8_t CLKSrc, bool PDiv);
  bool ResetPacketCounter();
  bool SetSinTableIndex(uint16_t Index);
  bool GetFrequencies();
  bool SetFrequencies(uint8_t Freq1, uint8_t Freq2);

  // Calibration.
  bool GetCalibrationInfo();
  bool SetCalibrationInfo();
  // Writes the given words as they are and updates the gains and distance from them; the overload
  // without arguments goes the other way and converts the current values to words.
  bool SetCalibrationInfo(const TCalibrationInfoBlock& cib);
  bool ApplyCalibrationInfo();
  bool ResetCalibrationInfo();
  bool IsCalibrationValid() const;
  // A factor of exactly 1 stands for no calibrated distance. ResetCalibrationInfo assigns that
  // very value, so comparing floats for equality works here.
  bool IsDistanceKValid() const { return fCalibration.DistanceK != 1.0f; }
  // The counterpart of SetStaticTarget: scale 0.5 with DistanceK = 10000 gives 5000. With a
  // dynamic scale it follows the measured LED separation.
  double Distance() const { return fScale * fCalibration.DistanceK; }

  // Data stream. DataReceived takes the reader's block (driver read stream);
  // DoData takes a WinUSB bulk block that stays the caller's.
  void DataReceived(std::span<const uint8_t> Block) override;
  void DoData(const uint8_t* Buffer, uint32_t Size) override;
  // Gets points only if StorePoints is on and no OnNewPoint handler was set when they were made.
  TPointsArray GetPoints() { return fQueue.Get(); }
  void SetTarget(double LedX1, double LedY1, double LedX2, double LedY2);
  void SetStaticTarget(double Distance, double LedX1, double LedY1, double LedX2, double LedY2);
  void SetDynamicTarget(double LedX1, double LedY1, double LedX2, double LedY2);
  void ScaleTarget(double Factor);
  void ResetFilter();

  // Properties.
  double Scale() const { return fScale; }
  // Zero or a negative value makes the following frames work out the scale from the LED
  // separation, even with DynamicScale off.
  void SetScale(double value) { fScale = value; }
  double RealLEDsDistance() const { return fRealLedsDistance; }
  bool DynamicScale() const { return fDynamicScale; }
  void SetDynamicScale(bool value) { fDynamicScale = value; }
  double LedsDistance() const { return fLedsDistance; }
  double Angle() const { return fAngle; }
  // Lasts only while AngleOn is off; otherwise the next finite measured angle replaces it.
  void SetAngle(double value) { fAngle = value; }
  bool Smoothing() const { return fSmoothing; }
  void SetSmoothing(bool value) { fSmoothing = value; }
  const TSensorCalibrationInfo& CalibrationInfo() const { return fCalibration; }
  // Changes the values in memory only; SetCalibrationInfo() without arguments sends them to the
  // sensor.
  void SetCalibrationInfoValue(const TSensorCalibrationInfo& value) { fCalibration = value; }
  bool UseCalibration() const { return fUseCalibration; }
  // Governs the four gains only. DistanceK is used by Distance() and SetStaticTarget whatever this
  // says.
  void SetUseCalibration(bool value) { fUseCalibration = value; }
  bool SkipFrames() const { return fSkipFrames; }
  // Trades completeness for delay: when several frames are waiting, only the newest makes a point.
  void SetSkipFrames(bool value) { fSkipFrames = value; }
  const TTirloPointEvent& OnNewPoint() const { return fOnNewPoint; }
  void SetOnNewPoint(TTirloPointEvent value) { fOnNewPoint = std::move(value); }
  bool StorePoints() const { return fStorePoints; }
  void SetStorePoints(bool value) { fStorePoints = value; }
  bool AngleOn() const { return fAngleOn; }
  void SetAngleOn(bool value) { fAngleOn = value; }
  const TTirloOscDataEvent& OnOscData() const { return fOnOscData; }
  // While no handler is set, oscilloscope data is discarded on arrival.
  void SetOnOscData(TTirloOscDataEvent value) { fOnOscData = std::move(value); }

  uint16_t OffScaleADCValue() const { return fOffScaleADCValue; }
  uint16_t MinPiezoLevel() const { return fMinPiezoLevel; }
  uint16_t MinPiezoDelta0() const { return fMinPiezoDelta0; }
  uint16_t ADCParams() const { return fADCParams; }
  uint32_t ClockFrequency() const { return fClockFrequency; }
  uint16_t SamplesPerFrame() const { return fSamplesPerFrame; }
  uint16_t FrameLength() const { return fFrameLength; }
  uint16_t FrameRate() const { return fFrameRate; }
  uint8_t Freq1() const { return fFreq1; }
  uint8_t Freq2() const { return fFreq2; }
  bool Calibrated() const { return fCalibrated; }
  uint16_t PiezoEdgeDetectionSamples() const { return fPiezoEdgeDetectionSamples; }
  const TCalibrationInfoBlock& CalibrationRawData() const { return fCalibrationRawData; }
  // On new hardware this is the number carried by the last frame; on old hardware, a count of
  // frames processed since the last reset.
  uint32_t PacketCounter() const { return fPacketCounter; }
  uint16_t MaxPiezoLevel() const { return fMaxPiezoLevel; }
  float MaxSignal() const { return fMaxSignal; }
  float MinSignal() const { return fMinSignal; }
  float NormalSignal() const { return fNormalSignal; }
  float MinNormalSignal() const { return fMinNormalSignal; }
  float MaxNormalSignal() const { return fMaxNormalSignal; }
  size_t OscDataLength() const { return fOscData.size(); }
  // Frames (and oscilloscope samples) received but dropped for want of room in
  // the receive FIFO; counted for the object's life.
  uint64_t DroppedFrames() const { return fStream.DroppedFrames(); }
  uint64_t DroppedSamples() const { return fStream.DroppedSamples(); }

  // Request codes.
  static constexpr uint8_t kRequestOscOff = 0x81;
  static constexpr uint8_t kRequestOscOn = 0x82;
  static constexpr uint8_t kRequestSinTableIndex = 0x84;
  static constexpr uint8_t kRequestPiesoLevel = 0x85;
  static constexpr uint8_t kRequestGetCalibration = 0x86;
  static constexpr uint8_t kRequestSetCalibrationGains = 0x87;
  static constexpr uint8_t kRequestSetCalibrationDistance = 0x88;
  static constexpr uint8_t kRequestApplyCalibration = 0x89;
  static constexpr uint8_t kRequestSerialNum = 0x8B;
  static constexpr uint8_t kRequestEnable = 0x8C;
  static constexpr uint8_t kRequestStart = 0x8D;
  static constexpr uint8_t kRequestStop = 0x8E;
  static constexpr uint8_t kRequestVersion = 0x90;
  static constexpr uint8_t kRequestGetLocked = 0x91;
  static constexpr uint8_t kRequestLockOld = 0x92;
  static constexpr uint8_t kRequestLock = 0x93;
  static constexpr uint8_t kRequestReconfigureADC = 0x94;
  static constexpr uint8_t kRequestGetOffScale = 0x95;
  static constexpr uint8_t kRequestSetOffScale = 0x96;
  static constexpr uint8_t kRequestResetPacketCounter = 0x97;
  static constexpr uint8_t kRequestSetPiezoParams = 0x98;
  static constexpr uint8_t kRequestGetPiezoParams = 0x99;
  static constexpr uint8_t kRequestSamplingParameters = 0x9A;
  static constexpr uint8_t kRequestADCParams = 0x9B;
  static constexpr uint8_t kRequestSetFrequencies = 0x9C;
  static constexpr uint8_t kRequestGetFrequencies = 0x9D;
  static constexpr uint8_t kRequestPiezoEdgeSamples = 0x9E;

 private:
  // The main switch between generations. It picks the frame layout, the key-carrying lock request
  // and whether parameters are read or assumed.
  bool IsNewHardware() const { return fVersionHW >= 5; }
  // Old hardware uses records from firmware 10 on, so a sensor can send legacy frames inside
  // records.
  bool UsesRecords() const { return IsNewHardware() || fVersionFW >= 10; }
  // Built anew on each call, so a changed version or oscilloscope mode is seen with the next
  // block.
  TSensorStreamFormat StreamFormat() const { return {IsNewHardware(), UsesRecords(), fOscMode}; }
  void SizeOscBuffer();
  // The gains or the distance of the block, each with its own request.
  bool WriteCalibrationGains(const TCalibrationInfoBlock& block);
  bool WriteCalibrationDistance(const TCalibrationInfoBlock& block);
  void StoreGains(const std::array<uint32_t, 4>& k);
  void StoreDistance(uint32_t d);

  // Frame processing.
  void ProcessReceivedData();
  void ProcessOscData();
  void ProcessFrame(const TSensorFrame& frame);
  void ProcessLegacyFrame(const TUsbFrame& frame);
  void FinishPoint(TQueuedPoint_V1& P);

  // Starts positive, so a static scale is in force until a target, SetScale or dynamic scaling
  // changes it.
  double fScale = 0.5;
  double fAngle = 0;
  // The previous legacy frame, added to the current one before amplitude and phase are taken. It
  // starts empty, so the first point rests on a single frame.
  TUsbFrame fLastFrame1{};
  // Maps the corners of the position formulas to channels for legacy frames; a wrong order would
  // mirror or swap the axes.
  std::array<int32_t, 4> fIdx{1, 2, 0, 3};
  std::array<double, 2> fLedsX{0, 0};
  std::array<double, 2> fLedsY{91, -91};
  // Direction of the target's LED 1 -> LED 2 segment, kept with the LEDs:
  // every point's angle is measured against it.
  double fTargetAngle = SegmentAngle(0, 91, 0, -91);
  // Must agree with the LED positions: 91 and -91 on one axis are 182 apart. FinishPoint divides
  // it by the measured separation to get the scale.
  double fLedsDistance = 182;
  // In the normalized units of the position, before scaling, and updated with each point,
  // including invalid ones.
  double fRealLedsDistance = 0;
  TCheb2 fScaleCheb;
  bool fDynamicScale = false;
  TCheb2 fXCheb;
  TCheb2 fYCheb;
  std::unique_ptr<TPhaseCorrection> fPC1;
  std::unique_ptr<TPhaseCorrection> fPC2;
  bool fSmoothing = true;
  TSensorCalibrationInfo fCalibration;
  // The words as the sensor holds them, next to the converted values in fCalibration. Completeness
  // is judged on these, since an unset word is recognized in raw form.
  TCalibrationInfoBlock fCalibrationRawData;
  bool fUseCalibration = false;
  bool fSkipFrames = false;
  TPointsQueue fQueue;
  // Follows the device: it changes only after the sensor has accepted the request.
  bool fOscMode = false;
  TTirloOscDataEvent fOnOscData;
  TTirloPointEvent fOnNewPoint;
  bool fStorePoints = true;
  bool fAngleOn = true;
  TAngleCheb2 fAngleCheb;
  // Set by Enable and withdrawn by a refused Start, which then marks the sensor as locked.
  bool fUnlockSuccessful = false;
  TSensorStreamDecoder fStream;  // the receive FIFO and the frames cut from it
  uint16_t fOffScaleADCValue = 4080;
  uint16_t fMinPiezoLevel = 512;
  uint16_t fMinPiezoDelta0 = 16;
  uint16_t fSamplesPerFrame = 400;
  uint16_t fFrameLength = 20000;
  uint32_t fClockFrequency = 8000000;
  // Its length is also the oscilloscope frame length the stream is cut by, so resizing it changes
  // how waiting samples are grouped.
  std::vector<uint16_t> fOscData;
  uint16_t fADCParams = 0x1110;
  // In the same units as fFrameLength; their ratio times fSamplesPerFrame gives the number of
  // oscilloscope samples.
  uint32_t fOscFrameLength = 20000;
  uint16_t fFrameRate = 100;
  // Held as full values, twice the bytes exchanged with new hardware.
  uint8_t fFreq1 = 12;
  uint8_t fFreq2 = 14;
  bool fCalibrated = false;
  uint16_t fPiezoEdgeDetectionSamples = 5;
  uint32_t fPacketCounter = 0;
  uint16_t fMaxPiezoLevel = 4095;
  float fMinSignal = 0;
  float fMaxSignal = 8191;
  float fNormalSignal = 4000;
  float fMinNormalSignal = 3000;
  float fMaxNormalSignal = 5000;
};

}  // namespace tirlo
