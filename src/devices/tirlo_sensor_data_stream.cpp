// The optical sensor's data stream: the stream decoder collects the received
// bytes and cuts whole frames out of them; each frame becomes one aiming point.
#include <cmath>
#include <limits>
#include <string>

#include "devices/tirlo_sensor_usb_device.h"
#include "platform/platform.h"

namespace tirlo {

namespace {

// Upper bound for checks of the form x > low && x < kInfinity. NaN fails both comparisons, so one
// test turns away infinite and undefined values alike.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

// --- intake -----------------------------------------------------------------

void TTirloSensorUsbDevice::DataReceived(std::span<const uint8_t> Block) {
  // A fault is only logged. Processing runs either way, so whole frames the stream holds are still
  // delivered after a bad block.
  TSensorRecordFault fault = fStream.TakeReaderBlock(Block, StreamFormat());
  if (fault.Kind == TSensorRecordFault::TKind::NoId) {
    Environment().DebugOutput("usb sensor: received bad packet, no id");
  } else if (fault.Kind == TSensorRecordFault::TKind::BadSize) {
    Environment().DebugOutput("usb sensor: received bad packet size: " + std::to_string(fault.Size));
  }
  ProcessReceivedData();
}

void TTirloSensorUsbDevice::DoData(const uint8_t* Buffer, uint32_t Size) {
  if (fStream.TakeBulkBlock({Buffer, Size}, StreamFormat())) ProcessReceivedData();
}

// --- frames -----------------------------------------------------------------

// Every frame held is taken out; with SkipFrames only the newest becomes a
// point. A handler that clears the stream (Start, SetOscMode) ends the loop.
void TTirloSensorUsbDevice::ProcessReceivedData() {
  if (fOscMode) {
    ProcessOscData();
    return;
  }
  const TSensorStreamFormat format = StreamFormat();
  int n = fStream.FramesHeld(format);
  if (fSkipFrames && n > 1) {
    // With five frames held, four are skipped and the loop below runs once, on the fifth.
    fStream.SkipFrames(n - 1, format);
    n = 1;
  }
  for (int i = 0; i < n; ++i) {
    if (format.NewHardware) {
      auto frame = fStream.TakeFrame();
      if (!frame) break;
      ProcessFrame(*frame);
    } else {
      auto frame = fStream.TakeLegacyFrame();
      if (!frame) break;
      ProcessLegacyFrame(*frame);
    }
  }
}

void TTirloSensorUsbDevice::ProcessOscData() {
  if (!fOnOscData) {
    fStream.Clear();
    return;
  }
  int n = fStream.OscFramesHeld(fOscData.size());
  if (n <= 0) return;
  // Only the newest whole frame is shown.
  fStream.SkipOscFrames(n - 1, fOscData.size());
  if (fStream.TakeOscFrame(fOscData)) fOnOscData(*this, fOscData);
}

void TTirloSensorUsbDevice::ProcessFrame(const TSensorFrame& frame) {
  TQueuedPoint_V1 P;
  P.valid = true;
  P.dwTick = Environment().TickCount();
  P.dwCounter = fPacketCounter = frame.Counter;
  P.dwSampleCounter = frame.SampleCounter;
  P.micidx = frame.PiezoIndex;
  P.mic = frame.PiezoLevel;
  P.OffScaleBits = frame.OffScaleBits;
  P.OffScale = P.OffScaleBits != 0;
  P.targetindex = 1;
  for (int i = 0; i < 8; ++i) {
    P.amp[i] = frame.Amp[i];
    // The limit applies to the amplitudes as received, before the calibration gains;
    // ProcessLegacyFrame tests after its corrections instead.
    if (!(P.amp[i] >= 20)) P.valid = false;  // a NaN amplitude is no signal either
  }
  if (fUseCalibration) {
    for (int c = 0; c < 4; ++c) {
      P.amp[c] *= fCalibration.K[c];
      P.amp[c + 4] *= fCalibration.K[c];
    }
  }
  // Slots 1 and 2 hold the two LEDs; slot 0 is left for the average made in FinishPoint.
  // Amplitudes 100, 100, 200, 200 give x = 400 - 200 = 200, y = 300 - 300 = 0 and sum = 600.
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
  // The count is made here, one per processed frame, so frames passed over by SkipFrames leave no
  // gap in it.
  P.dwCounter = ++fPacketCounter;
  P.mic = frame.pieso / 200.0;
  for (int c = 0; c < 4; ++c) {
    for (int l = 0; l < 2; ++l) {
      // Sums of two frames wrap like the sensor's 32-bit integers.
      auto re = static_cast<int32_t>(static_cast<uint32_t>(fLastFrame1.ch[c][l].re) +
                                     static_cast<uint32_t>(frame.ch[c][l].re));
      auto im = static_cast<int32_t>(static_cast<uint32_t>(fLastFrame1.ch[c][l].im) +
                                     static_cast<uint32_t>(frame.ch[c][l].im));
      // For example, re = 307200 and im = 409600 become 3 and 4, which makes the amplitude 5.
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
    // With fIdx = {1, 2, 0, 3} this is the geometry of ProcessFrame: x = (a[2] + a[3]) - (a[1] +
    // a[0]) and y = (a[1] + a[2]) - (a[0] + a[3]).
    P.x[l + 1] = (a[fIdx[1]] + a[fIdx[3]]) - (a[fIdx[0]] + a[fIdx[2]]);
    P.y[l + 1] = (a[fIdx[0]] + a[fIdx[1]]) - (a[fIdx[2]] + a[fIdx[3]]);
    P.sum[l + 1] = a[0] + a[1] + a[2] + a[3];
  }
  // Stored uncorrected and only after use, so each sum above pairs a frame with the one processed
  // before it.
  fLastFrame1 = frame;
  FinishPoint(P);
}

// Both frame paths end here with x, y and sum filled for slots 1 and 2. The valid flag is only
// ever lowered, and an invalid point is still delivered, so receivers have to check it.
void TTirloSensorUsbDevice::FinishPoint(TQueuedPoint_V1& P) {
  for (int l = 1; l <= 2; ++l) {
    // An infinite amplitude makes the sum infinite (or NaN): no position.
    if (P.sum[l] > 200 && P.sum[l] < kInfinity) {
      // Dividing by the sum takes out brightness: x = 200 with sum = 600 becomes 666.7, and
      // doubling all four amplitudes gives the same result.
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
    // An infinite separation is no measurement: it would set the scale to 0.
    if (d > fLedsDistance / 1000 && d < kInfinity) {
      // With LEDs 182 apart and a measured separation of 364, the scale is 0.5.
      fScale = fLedsDistance / d;
      P.scale = fScale;
    }
    fScale = fScaleCheb.Filter(fScale);
  } else {
    P.scale = fScale;
  }
  if (fAngleOn) {
    P.angle = RotationAngle(P.x[1], P.y[1], P.x[2], P.y[2], fTargetAngle);
    P.angle = fAngleCheb.Filter(P.angle);
    // A broken frame has no angle; the last one stands.
    if (std::isfinite(P.angle)) fAngle = P.angle;
  } else {
    P.angle = fAngle;
  }
  // Turns the position back by the angle: at a quarter turn, x = 100, y = 0 becomes xmm = 0, ymm =
  // -100.
  double c = std::cos(P.angle), s = std::sin(P.angle);
  P.xmm = P.x[0] * c + P.y[0] * s;
  P.ymm = P.y[0] * c - P.x[0] * s;
  // Smoothing works on unscaled positions, so a new scale acts at once instead of passing through
  // these filters.
  if (fSmoothing) {
    P.xmm = fXCheb.Filter(P.xmm);
    P.ymm = fYCheb.Filter(P.ymm);
  }
  P.xmm *= fScale;
  P.ymm *= fScale;
  P.targetindex = 1;
  // A handler takes the place of the queue. The point is a local of the calling method, so a
  // handler must copy what it wants to keep.
  if (fOnNewPoint) fOnNewPoint(*this, &P);
  else if (fStorePoints) fQueue.Add(P);
}

// --- target -------------------------------------------------------------------

void TTirloSensorUsbDevice::SetTarget(double LedX1, double LedY1, double LedX2, double LedY2) {
  fLedsX = {LedX1, LedX2};
  fLedsY = {LedY1, LedY2};
  fTargetAngle = SegmentAngle(LedX1, LedY1, LedX2, LedY2);
  fLedsDistance = std::hypot(LedX1 - LedX2, LedY1 - LedY2);
}

// Sets the scale so that Distance() gives back the distance passed in: 5000 with DistanceK = 10000
// makes 0.5. The calibration has to be loaded first, since a later change of DistanceK does not
// redo the scale.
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
  fTargetAngle = SegmentAngle(fLedsX[0], fLedsY[0], fLedsX[1], fLedsY[1]);
}

// Only the position filters restart; the scale and angle filters keep their history.
void TTirloSensorUsbDevice::ResetFilter() {
  fXCheb.Reset();
  fYCheb.Reset();
}

}  // namespace tirlo
