#include "common/fifo.h"

#include <algorithm>
#include <cstring>

namespace tirlo {

TFifo::TFifo() { SetSize(1024); }

void TFifo::SetSize(int value) {
  fSize = std::max(value, 1);
  fBuffer.assign(static_cast<size_t>(fSize), 0);
  fHead = 0;
  fTail = 0;
}

int TFifo::Write(const void* buffer, int nCount) {
  if (nCount <= 0) return nCount;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int stored = nCount;
  if (nCount > Avail()) {
    ++fOverflows;
    // What does not fit would overwrite unread data; keep the newest bytes as
    // a consistent ring instead of corrupting the head.
    stored = std::min(nCount, fSize - 1);
    bytes += nCount - stored;
    fHead = 0;
    fTail = 0;
  }
  int first = std::min(stored, fSize - fTail);
  std::memcpy(fBuffer.data() + fTail, bytes, static_cast<size_t>(first));
  if (stored > first) std::memcpy(fBuffer.data(), bytes + first, static_cast<size_t>(stored - first));
  fTail += stored;  // stored < fSize, so one wrap at most
  if (fTail >= fSize) fTail -= fSize;
  return nCount;
}

int TFifo::CopyOut(void* buffer, int nCount) const {
  int n = std::clamp(nCount, 0, Count());
  auto* bytes = static_cast<uint8_t*>(buffer);
  int first = std::min(n, fSize - fHead);
  std::memcpy(bytes, fBuffer.data() + fHead, static_cast<size_t>(first));
  if (n > first) std::memcpy(bytes + first, fBuffer.data(), static_cast<size_t>(n - first));
  return n;
}

int TFifo::Read(void* buffer, int nCount) {
  int n = CopyOut(buffer, nCount);
  Advance(n);
  return n;
}

int TFifo::Check(void* buffer, int nCount) const { return CopyOut(buffer, nCount); }

void TFifo::Clear() {
  fHead = 0;
  fTail = 0;
  fOverflows = 0;
}

}  // namespace tirlo
