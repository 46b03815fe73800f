#pragma once
// Bounds-checked writing of little-endian values into a byte buffer, the
// counterpart of TByteReader. A write that would pass the end writes nothing,
// returns false and leaves the writer failed: every later write fails as
// well, so a builder can write a whole record and test Failed() once.
// Nothing throws.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tirlo {

class TByteWriter {
 public:
  explicit TByteWriter(std::span<uint8_t> bytes) : fBytes(bytes) {}

  // Bytes written so far.
  size_t Position() const { return fPos; }
  bool Failed() const { return fFailed; }

  bool WriteByte(uint8_t value) { return WriteUnsigned(value); }
  bool WriteWord(uint16_t value) { return WriteUnsigned(value); }
  bool WriteLong(uint32_t value) { return WriteUnsigned(value); }
  bool WriteQuad(uint64_t value) { return WriteUnsigned(value); }
  // Leaves the next n bytes as they are.
  bool Skip(size_t n) { return Take(n) != nullptr; }
  bool WriteBytes(std::span<const uint8_t> bytes) {
    uint8_t* p = Take(bytes.size());
    if (!p) return false;
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return true;
  }

 private:
  // Room for the next n bytes, or nullptr (and the writer failed).
  uint8_t* Take(size_t n) {
    if (fFailed || n > fBytes.size() - fPos) [[unlikely]] {
      fFailed = true;
      return nullptr;
    }
    uint8_t* p = fBytes.data() + fPos;
    fPos += n;
    return p;
  }

  template <typename T>
  bool WriteUnsigned(T value) {
    uint8_t* p = Take(sizeof(T));
    if (!p) return false;
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
  }

  std::span<uint8_t> fBytes;
  size_t fPos = 0;
  bool fFailed = false;
};

}  // namespace tirlo
