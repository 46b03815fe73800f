#pragma once
// The packed records of the firmware file formats and of an MSP430 memory
// dump. All numbers are little-endian; the records have no alignment gaps, so
// a whole record is read or written with one transfer.
#include <algorithm>
#include <bit>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/guid.h"
#include "firmware/gost_crypt.h"

namespace tirlo {

static_assert(std::endian::native == std::endian::little,
              "the packed file records are read and written in host byte order");

#pragma pack(push, 1)

// A short string of capacity N: a length byte, then N bytes of characters.
template <size_t N>
struct TShortString {
  uint8_t Length = 0;
  std::array<char, N> Chars{};

  std::string Get() const { return std::string(Chars.data(), std::min<size_t>(Length, N)); }
  // Stores at most N characters; the rest of the buffer is cleared.
  void Set(std::string_view text) {
    Length = static_cast<uint8_t>(std::min(text.size(), N));
    Chars.fill(0);
    std::copy_n(text.begin(), Length, Chars.begin());
  }
};

struct TFirmwareFileHeader {
  TShortString<80> TextID;
  TGUID GUID;
  int32_t Version = 0;
};

// The application area of the flash (device addresses 0x1100-0xEFFF).
struct TMSP430MainMemory {
  static constexpr size_t kCodeSize = 57072;
  static constexpr size_t kCheckedSize = 57080;  // what the imito covers

  std::array<uint8_t, kCodeSize> Code;
  uint16_t wSecurityLevel;
  uint16_t wFirmwareVersion;
  uint16_t wFirmwareHwId;
  uint16_t wFirmwarePresenseFlag;
  TGOSTDataBlock aImito;
};

struct TMSP430InfoMemory {
  std::array<uint8_t, 128> Segment1;
  std::array<uint8_t, 128> Segment2;
};

// The whole 64 KiB address space, byte n holding address n.
struct TMSP430Memory {
  std::array<uint8_t, 0x1000> Reserved;
  TMSP430InfoMemory Info;
  TMSP430MainMemory Main;
  std::array<uint8_t, 0x1000> Stub;
};

// What a bootloader receives.
struct TMSP430CryptedBinaryChecked {
  TGOSTDataBlock SynchroPacket;
  TMSP430MainMemory Main;  // enciphered
};
using PMSP430CryptedBinaryChecked = TMSP430CryptedBinaryChecked*;

struct TMSP430CryptedBinaryContainer {
  TGOSTDataBlock SynchroPacket;
  TMSP430MainMemory Main;  // enciphered
  double date;             // days since 1899-12-30, the fraction the time of day
  uint16_t ProductId;
  uint16_t CPU;
  TShortString<16> CPUStr;
  uint32_t MemoryStart;
  uint32_t MemoryEnd;
  uint16_t VersionHW;
  uint16_t VersionFW;
  TShortString<255> Description;
};

struct TMSP430Firmware {
  TMSP430CryptedBinaryContainer Checked;
  uint32_t CRC32;
};

#pragma pack(pop)

static_assert(sizeof(TFirmwareFileHeader) == 101);
static_assert(sizeof(TMSP430MainMemory) == 57088);
// The bytes a bootloader writes: the whole application area.
inline constexpr uint32_t kMainMemorySize = sizeof(TMSP430MainMemory);
static_assert(sizeof(TMSP430Memory) == 65536);
static_assert(offsetof(TMSP430Memory, Main) == 0x1100);
static_assert(sizeof(TMSP430CryptedBinaryChecked) == 57096);
static_assert(sizeof(TMSP430CryptedBinaryContainer) == 57393);
static_assert(offsetof(TMSP430CryptedBinaryContainer, Description) == 57137);
static_assert(sizeof(TMSP430Firmware) == 57397);

}  // namespace tirlo
