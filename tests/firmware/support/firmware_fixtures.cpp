#include "firmware/support/firmware_fixtures.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <unistd.h>

#include "firmware/support/test_sbox.h"

namespace tirlo::test {

std::unique_ptr<TTirloUsbFirmware> MakeImage(uint16_t productId, uint16_t versionHW,
                                             uint16_t versionFW, std::string_view cpu,
                                             uint32_t seed) {
  auto fw = std::make_unique<TTirloUsbFirmware>();
  auto dump = MakeDump(productId, versionFW, {}, true, seed);
  fw->SetMemory(*dump, TestKey(), TestTable(), TGOSTDataBlock{seed, ~seed});
  fw->SetVersionHW(versionHW);
  fw->SetCPUStr(cpu);
  return fw;
}

std::unique_ptr<TMSP430Memory> MakeDump(uint16_t hwId, uint16_t version, std::string_view text,
                                        bool terminated, uint32_t seed) {
  auto dump = std::make_unique<TMSP430Memory>();
  std::mt19937 rng(seed);
  for (auto& b : dump->Main.Code) b = static_cast<uint8_t>(rng() % 255 + 1);
  if (!text.empty()) std::memcpy(&dump->Main.Code[0x40], text.data(), text.size());
  if (terminated) dump->Main.Code[0x40 + text.size()] = 0;
  dump->Main.wFirmwareHwId = hwId;
  dump->Main.wFirmwareVersion = version;
  dump->Main.wSecurityLevel = 0x1234;
  dump->Main.wFirmwarePresenseFlag = 0x5678;
  dump->Main.aImito = {0xFFFFFFFF, 0xFFFFFFFF};
  return dump;
}

namespace {

template <typename T>
void Append(Bytes& out, const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  out.insert(out.end(), p, p + sizeof record);
}

}  // namespace

Bytes ImageFileBytes(const TTirloUsbFirmware& fw, int32_t version, const TGUID& guid) {
  TFirmwareFileHeader h;
  TTirloUsbFirmware::FillFileHeader(h);
  h.GUID = guid;
  h.Version = version;
  std::ostringstream body;
  fw.WriteToStream(body);
  Bytes out;
  Append(out, h);
  const std::string s = body.str();
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes SetFileBytes(const TTirloUsbFirmwareCollection& set, int32_t version, const TGUID& guid) {
  TFirmwareFileHeader h;
  h.TextID.Set(TTirloUsbFirmwareCollection::kTextID);
  h.GUID = guid;
  h.Version = version;
  std::ostringstream body;
  set.WriteToStream(body);
  Bytes out;
  Append(out, h);
  const std::string s = body.str();
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string TempPath(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() / ("tirlo_firmware_tests_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

TGOSTKey TestKey() {
  return {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10,
          0x11121314, 0x15161718, 0x191A1B1C, 0x1D1E1F20};
}

TGOSTTable TestTable() {
  TGOSTTable t{};
  for (size_t i = 0; i < 8; ++i)
    for (size_t j = 0; j < 8; ++j)
      t[8 * i + j] = static_cast<uint8_t>(kTestSboxRows[i][2 * j] | kTestSboxRows[i][2 * j + 1] << 4);
  return t;
}

}  // namespace tirlo::test
