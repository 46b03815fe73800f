#pragma once
// Exact reads and writes of packed records on standard streams.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "firmware/firmware_error.h"

namespace tirlo {

inline constexpr const char* kStreamReadError = "error reading from stream";
inline constexpr const char* kStreamWriteError = "error writing to stream";

// Reads exactly size bytes or throws the read error.
inline void ReadExact(std::istream& stream, void* data, size_t size) {
  stream.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
  if (static_cast<size_t>(stream.gcount()) != size) throw TFirmwareError(kStreamReadError);
}

template <typename T>
void ReadRecord(std::istream& stream, T& record) {
  ReadExact(stream, &record, sizeof record);
}

template <typename T>
void WriteRecord(std::ostream& stream, const T& record) {
  stream.write(reinterpret_cast<const char*>(&record), sizeof record);
  if (!stream) throw TFirmwareError(kStreamWriteError);
}

// Reads a text of length bytes in pieces, so an untrusted length never makes
// room for more than the stream really holds; a negative length is a read error.
inline std::string ReadText(std::istream& stream, int32_t length) {
  if (length < 0) throw TFirmwareError(kStreamReadError);
  std::string text;
  constexpr size_t kPiece = 4096;
  for (size_t left = static_cast<size_t>(length); left > 0;) {
    size_t n = left < kPiece ? left : kPiece;
    size_t old = text.size();
    text.resize(old + n);
    ReadExact(stream, text.data() + old, n);
    left -= n;
  }
  return text;
}

}  // namespace tirlo
