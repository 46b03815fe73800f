#pragma once
// One measured aiming point, and a locked queue of them filled by a sensor's
// intake and emptied by the application, possibly on another thread.
#include <cstdint>
#include <mutex>
#include <vector>

namespace tirlo {

// A producer starts from an all-zero record; fields it does not fill stay 0.
struct TQueuedPoint_V1 {
  uint32_t dwTick = 0;           // tick count in ms when the point was made
  uint32_t dwCounter = 0;        // frame or packet counter
  uint32_t dwSampleCounter = 0;  // the device's sample counter, 0 when none
  double x[3] = {};              // [1], [2]: normalised X of LED 1 and 2; [0]: their mean
  double y[3] = {};              // the same for Y
  double sum[3] = {};            // [1], [2]: total signal of LED 1 and 2; [0]: both
  double xmm = 0;                // aiming point on the target, millimetres
  double ymm = 0;
  double amp[8] = {};            // 0-3 LED 1 channels 0-3, 4-7 LED 2 channels 0-3
  double phase[8] = {};          // radians, 0 to 2*pi
  double mic = 0;                // piezo level
  uint32_t micidx = 0;           // piezo index reported with the level
  double angle = 0;              // target rotation, radians, -pi to pi
  double scale = 0;              // millimetres per normalised unit
  uint16_t targetindex = 0;      // 1 for a USB target
  bool valid = false;            // signals strong enough for a trustworthy point
  double VisibleDistance = 0;    // separation of the target's LEDs (wireless sensors)
  bool OffScale = false;
  uint32_t OffScaleBits = 0;
  void* ExtraData = nullptr;     // reserved for the producer
};
using PQueuedPoint = TQueuedPoint_V1*;
using TPointsArray = std::vector<TQueuedPoint_V1>;

// Every operation holds the queue's lock for its whole duration.
class TPointsQueue {
 public:
  void Add(const TQueuedPoint_V1& qp);
  int Count() const;
  // Hands over all queued points, oldest first, and leaves the queue empty; a
  // point added concurrently lands either in this batch or in the next.
  TPointsArray Get();
  void Clear();

 private:
  mutable std::mutex fCritical;
  TPointsArray fQueue;
};

}  // namespace tirlo
