#pragma once
// Bounds-checked reading of little-endian values from bytes that came from a
// device or a file. A read that would pass the end takes nothing, returns
// false and leaves the reader failed, with nothing left: every later read
// fails as well, so a parser can read a whole record and test Failed() once.
// Nothing throws.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tirlo {

class TByteReader {
 public:
  TByteReader() = default;
  explicit TByteReader(std::span<const uint8_t> bytes) : fBytes(bytes) {}

  // Bytes read so far, and bytes left after them (none once failed).
  size_t Position() const { return fPos; }
  size_t Left() const { return fBytes.size() - fPos; }
  bool Failed() const { return fFailed; }

  bool ReadByte(uint8_t& value) { return ReadUnsigned(value); }
  bool ReadWord(uint16_t& value) { return ReadUnsigned(value); }
  bool ReadLong(uint32_t& value) { return ReadUnsigned(value); }
  bool ReadQuad(uint64_t& value) { return ReadUnsigned(value); }
  // A signed 32-bit value in two's complement.
  bool ReadInt(int32_t& value) {
    uint32_t v = 0;
    if (!ReadUnsigned(v)) return false;
    value = static_cast<int32_t>(v);
    return true;
  }
  // An IEEE 754 single-precision value.
  bool ReadSingle(float& value) {
    uint32_t v = 0;
    if (!ReadUnsigned(v)) return false;
    value = std::bit_cast<float>(v);
    return true;
  }
  // The next n bytes, in place.
  bool ReadSpan(size_t n, std::span<const uint8_t>& value) {
    const uint8_t* p = Take(n);
    if (!p) return false;
    value = {p, n};
    return true;
  }
  // Copies the next out.size() bytes.
  bool ReadBytes(std::span<uint8_t> out) {
    const uint8_t* p = Take(out.size());
    if (!p) return false;
    if (!out.empty()) std::memcpy(out.data(), p, out.size());
    return true;
  }
  bool Skip(size_t n) { return Take(n) != nullptr; }

 private:
  // The next n bytes, or nullptr (and the reader failed) when fewer are left.
  // A failed reader has nothing left, so only an empty read tests the flag.
  const uint8_t* Take(size_t n) {
    if (n > Left() || (n == 0 && fFailed)) [[unlikely]] {
      fFailed = true;
      fBytes = fBytes.first(fPos);
      return nullptr;
    }
    const uint8_t* p = fBytes.data() + fPos;
    fPos += n;
    return p;
  }

  template <typename T>
  bool ReadUnsigned(T& value) {
    const uint8_t* p = Take(sizeof(T));
    if (!p) return false;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | static_cast<T>(p[i]) << (8 * i));
    value = v;
    return true;
  }

  std::span<const uint8_t> fBytes;
  size_t fPos = 0;
  bool fFailed = false;
};

}  // namespace tirlo
