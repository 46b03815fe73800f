#pragma once
// An input stream over bytes held in memory (an embedded resource, a download).
#include <cstdint>
#include <istream>
#include <span>
#include <streambuf>

namespace tirlo {

class TMemoryStreamBuf : public std::streambuf {
 public:
  explicit TMemoryStreamBuf(std::span<const uint8_t> bytes) {
    // The get area is only read from; streambuf merely wants non-const pointers.
    char* p = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    setg(p, p, p + bytes.size());
  }
};

class TMemoryInStream : public std::istream {
 public:
  explicit TMemoryInStream(std::span<const uint8_t> bytes) : std::istream(nullptr), fBuf(bytes) {
    rdbuf(&fBuf);
  }

 private:
  TMemoryStreamBuf fBuf;
};

}  // namespace tirlo
