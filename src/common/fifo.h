#pragma once
// A byte ring buffer in which a sensor collects USB packets until whole frames
// are available. One byte of the storage always stays unused, so at most
// Size() - 1 bytes are held. Not locked: used by one thread.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace tirlo {

class TFifo {
 public:
  TFifo();

  int Size() const { return fSize; }
  // Reallocates the storage and empties the FIFO; the overflow count is kept.
  void SetSize(int value);
  int OverflowCount() const { return fOverflows; }
  const uint8_t* Buffer() const { return fBuffer.data(); }

  int Count() const {
    int count = fTail - fHead;
    return count < 0 ? count + fSize : count;
  }
  int Avail() const { return fSize - Count() - 1; }
  // Appends nCount bytes and returns nCount. A write larger than Avail()
  // counts one overflow, drops every byte the FIFO held and keeps only the
  // last min(nCount, Size() - 1) bytes of the write, which may start in the
  // middle of a frame: callers that need whole frames make room first.
  int Write(const void* buffer, int nCount);
  // Takes up to nCount bytes; returns how many were taken.
  int Read(void* buffer, int nCount);
  // Like Read, but leaves the FIFO unchanged.
  int Check(void* buffer, int nCount) const;
  // The held bytes from the head on that lie in one piece of the storage (all
  // of them unless they wrap), to be decoded in place and then Skip()ped.
  std::span<const uint8_t> Front() const {
    int n = fTail >= fHead ? fTail - fHead : fSize - fHead;
    return {fBuffer.data() + fHead, static_cast<size_t>(n)};
  }
  void Skip(int nCount) { Advance(std::clamp(nCount, 0, Count())); }
  void Clear();

 private:
  int CopyOut(void* buffer, int nCount) const;
  // Moves the head n <= Count() bytes on; an emptied FIFO starts over at 0.
  void Advance(int n) {
    fHead += n;  // n < fSize, so one wrap at most
    if (fHead >= fSize) fHead -= fSize;
    if (fHead == fTail) {
      fHead = 0;
      fTail = 0;
    }
  }

  std::vector<uint8_t> fBuffer;
  int fHead = 0;
  int fTail = 0;
  int fSize = 0;
  int fOverflows = 0;
};

}  // namespace tirlo
