// The optical sensor's data stream: received bytes are collected in the FIFO,
// whole frames are cut out of it and each frame becomes one aiming point.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "devices/tirlo_sensor_usb_device.h"
#include "platform/platform.h"

namespace tirlo {

namespace {

uint32_t Long(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

float Single(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// --- intake -----------------------------------------------------------------

void TTirloSensorUsbDevice::DataReceived(std::span<const uint8_t> Block) {
  if (UsesRecords()) {
    size_t pos = 0;
    while (pos < Block.size()) {
      size_t remaining = Block.size() - pos;
      if (Block[pos] != kRecordId) {
        Environment().DebugOutput("usb sensor: received bad packet, no id");
        break;
      }
      if (remaining < kRecordHeaderSize) {
        Environment().DebugOutput("usb sensor: received bad packet size: " +
                                  std::to_string(remaining));
        break;
      }
      uint32_t length = Long(&Block[pos + 1]);
      if (uint64_t(length) + kRecordHeaderSize > remaining) {
        Environment().DebugOutput("usb sensor: received bad packet size: " +
                                  std::to_string(length));
        break;
      }
      TakeRecord(Block.subspan(pos + kRecordHeaderSize, length));
      pos += kRecordHeaderSize + length;
    }
  } else {
    TakeRawBlock(Block);
  }
  ProcessReceivedData();
}

void TTirloSensorUsbDevice::TakeRecord(std::span<const uint8_t> payload) {
  int n = static_cast<int>(payload.size());
  if (fFifo.Avail() < n) fFifo.Clear();
  if (fOscMode) {
    if (fFifo.Count() % 2 != 0) fFifo.Clear();
    fFifo.Write(payload.data(), n);
    return;
  }
  if (IsNewHardware()) {
    if (n != kFrameSize) return;
    if (fFifo.Count() % kFrameSize != 0) fFifo.Clear();
    fFifo.Write(payload.data(), n);
    return;
  }
  if (n == kLegacyFirstPiece) {
    if (fFifo.Count() % kLegacyFrameSize != 0) fFifo.Clear();
    fFifo.Write(payload.data(), n);
  } else if (n == kLegacySecondPiece) {
    fFifo.Write(payload.data(), n);
  }
}

void TTirloSensorUsbDevice::TakeRawBlock(std::span<const uint8_t> block) {
  int n = static_cast<int>(std::min<size_t>(block.size(), INT32_MAX));
  if (fFifo.Avail() < n) fFifo.Clear();
  int unit = fOscMode ? 2 : kLegacyFrameSize;
  if (fFifo.Count() % unit != 0) fFifo.Clear();
  fFifo.Write(block.data(), n);
}

void TTirloSensorUsbDevice::DoData(const uint8_t* Buffer, uint32_t Size) {
  int n = static_cast<int>(std::min<uint32_t>(Size, INT32_MAX));
  if (n > fFifo.Avail()) fFifo.Clear();
  if (fOscMode) {
    if (fFifo.Count() % 2 != 0) fFifo.Clear();
    if (n % 2 != 0) return;
  } else if (IsNewHardware()) {
    if (fFifo.Count() % kFrameSize != 0) fFifo.Clear();
    if (n % kFrameSize != 0) return;
  } else if (n == kLegacyFirstPiece) {
    if (fFifo.Count() % kLegacyFrameSize != 0) fFifo.Clear();
    fFifo.Write(Buffer, n);
    return;  // the frame completes with the second piece
  } else if (n != kLegacySecondPiece) {
    fFifo.Clear();
    return;
  }
  fFifo.Write(Buffer, n);
  ProcessReceivedData();
}

// --- frames -----------------------------------------------------------------

void TTirloSensorUsbDevice::ProcessReceivedData() {
  if (fOscMode) {
    ProcessOscData();
    return;
  }
  if (IsNewHardware()) {
    int n = fFifo.Count() / kFrameSize;
    uint8_t frame[kFrameSize];
    for (int i = 0; i < n; ++i) {
      fFifo.Read(frame, kFrameSize);
      if (!fSkipFrames || i == n - 1) ProcessFrame(frame);
    }
    return;
  }
  int n = fFifo.Count() / kLegacyFrameSize;
  TUsbFrame frame;
  for (int i = 0; i < n; ++i) {
    fFifo.Read(&frame, kLegacyFrameSize);
    if (!fSkipFrames || i == n - 1) ProcessLegacyFrame(frame);
  }
}

void TTirloSensorUsbDevice::ProcessOscData() {
  if (!fOnOscData) {
    fFifo.Clear();
    return;
  }
  int frameBytes = static_cast<int>(2 * fOscData.size());
  int n = fFifo.Count() / frameBytes;
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) fFifo.Read(fOscData.data(), frameBytes);
  fOnOscData(*this, fOscData);
}

void TTirloSensorUsbDevice::ProcessFrame(const uint8_t* frame) {
  TQueuedPoint_V1 P;
  P.valid = true;
  P.dwTick = Environment().TickCount();
  P.dwCounter = fPacketCounter = Long(frame);
  P.dwSampleCounter = Long(frame + 4);
  P.micidx = Long(frame + 8);
  P.mic = static_cast<uint16_t>(frame[12] | frame[13] << 8);
  P.OffScaleBits = frame[46];
  P.OffScale = P.OffScaleBits != 0;
  P.targetindex = 1;
  for (int i = 0; i < 8; ++i) {
    P.amp[i] = Single(frame + 14 + 4 * i);
    if (!(P.amp[i] >= 20)) P.valid = false;  // a NaN amplitude is no signal either
  }
  if (fUseCalibration) {
    for (int c = 0; c < 4; ++c) {
      P.amp[c] *= fCalibration.K[c];
      P.amp[c + 4] *= fCalibration.K[c];
    }
  }
  for (int l = 0; l < 2; ++l) {
    const double* a = &P.amp[4 * l];
    P.x[l + 1] = (a[2] + a[3]) - (a[0] + a[1]);
    P.y[l + 1] = (a[1] + a[2]) - (a[0] + a[3]);
    P.sum[l + 1] = a[0] + a[1] + a[2] + a[3];
  }
  FinishPoint(P);
}

void TTirloSensorUsbDevice::ProcessLegacyFrame(const TUsbFrame& frame) {
  TQueuedPoint_V1 P;
  P.dwTick = Environment().TickCount();
  P.dwCounter = ++fPacketCounter;
  P.mic = frame.pieso / 200;
  for (int c = 0; c < 4; ++c) {
    for (int l = 0; l < 2; ++l) {
      // Sums of two frames wrap like the sensor's 32-bit integers.
      auto re = static_cast<int32_t>(static_cast<uint32_t>(fLastFrame1.ch[c][l].re) +
                                     static_cast<uint32_t>(frame.ch[c][l].re));
      auto im = static_cast<int32_t>(static_cast<uint32_t>(fLastFrame1.ch[c][l].im) +
                                     static_cast<uint32_t>(frame.ch[c][l].im));
      double re1 = re / 200.0 / 512.0, im1 = im / 200.0 / 512.0;
      P.amp[4 * l + c] = std::sqrt(re1 * re1 + im1 * im1);
      P.phase[4 * l + c] = SegmentAngle(0, 0, re1, im1);
    }
  }
  if (fUseCalibration) {
    for (int c = 0; c < 4; ++c) {
      P.amp[c] *= fCalibration.K[c];
      P.amp[c + 4] *= fCalibration.K[c];
    }
  }
  P.valid = true;
  for (int c = 0; c < 4; ++c) {
    P.amp[c] *= fPC1->get_K(P.phase[c]);
    P.amp[c + 4] *= fPC2->get_K(P.phase[c + 4]);
    if (!(P.amp[c] >= 25) || !(P.amp[c + 4] >= 25)) P.valid = false;
  }
  for (int l = 0; l < 2; ++l) {
    const double* a = &P.amp[4 * l];
    P.x[l + 1] = (a[fIdx[1]] + a[fIdx[3]]) - (a[fIdx[0]] + a[fIdx[2]]);
    P.y[l + 1] = (a[fIdx[0]] + a[fIdx[1]]) - (a[fIdx[2]] + a[fIdx[3]]);
    P.sum[l + 1] = a[0] + a[1] + a[2] + a[3];
  }
  fLastFrame1 = frame;
  FinishPoint(P);
}

void TTirloSensorUsbDevice::FinishPoint(TQueuedPoint_V1& P) {
  for (int l = 1; l <= 2; ++l) {
    if (P.sum[l] > 200) {
      P.x[l] *= 2000 / P.sum[l];
      P.y[l] *= 2000 / P.sum[l];
    } else {
      P.valid = false;
    }
  }
  P.x[0] = (P.x[1] + P.x[2]) / 2;
  P.y[0] = (P.y[1] + P.y[2]) / 2;
  P.sum[0] = P.sum[1] + P.sum[2];
  double d = std::hypot(P.x[1] - P.x[2], P.y[1] - P.y[2]);
  fRealLedsDistance = d;
  if (fScale <= 0 || fDynamicScale) {
    if (d > fLedsDistance / 1000) {
      fScale = fLedsDistance / d;
      P.scale = fScale;
    }
    fScale = fScaleCheb.Filter(fScale);
  } else {
    P.scale = fScale;
  }
  if (fAngleOn) {
    P.angle = RotationAngle(P.x[1], P.y[1], P.x[2], P.y[2], fLedsX[0], fLedsY[0], fLedsX[1],
                            fLedsY[1]);
    P.angle = fAngleCheb.Filter(P.angle);
    fAngle = P.angle;
  } else {
    P.angle = fAngle;
  }
  double c = std::cos(P.angle), s = std::sin(P.angle);
  P.xmm = P.x[0] * c + P.y[0] * s;
  P.ymm = P.y[0] * c - P.x[0] * s;
  if (fSmoothing) {
    P.xmm = fXCheb.Filter(P.xmm);
    P.ymm = fYCheb.Filter(P.ymm);
  }
  P.xmm *= fScale;
  P.ymm *= fScale;
  P.targetindex = 1;
  if (fOnNewPoint) fOnNewPoint(*this, &P);
  else if (fStorePoints) fQueue.Add(P);
}

// --- target -------------------------------------------------------------------

void TTirloSensorUsbDevice::SetTarget(double LedX1, double LedY1, double LedX2, double LedY2) {
  fLedsX = {LedX1, LedX2};
  fLedsY = {LedY1, LedY2};
  fLedsDistance = std::hypot(LedX1 - LedX2, LedY1 - LedY2);
}

void TTirloSensorUsbDevice::SetStaticTarget(double Distance, double LedX1, double LedY1,
                                            double LedX2, double LedY2) {
  fDynamicScale = false;
  SetTarget(LedX1, LedY1, LedX2, LedY2);
  fScale = Distance / fCalibration.DistanceK;
}

void TTirloSensorUsbDevice::SetDynamicTarget(double LedX1, double LedY1, double LedX2,
                                             double LedY2) {
  fDynamicScale = true;
  SetTarget(LedX1, LedY1, LedX2, LedY2);
}

void TTirloSensorUsbDevice::ScaleTarget(double Factor) {
  for (auto& x : fLedsX) x *= Factor;
  for (auto& y : fLedsY) y *= Factor;
}

void TTirloSensorUsbDevice::ResetFilter() {
  fXCheb.Reset();
  fYCheb.Reset();
}

}  // namespace tirlo
