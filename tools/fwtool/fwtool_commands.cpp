/*
 * Carries out the tool's commands on firmware files. A command typically reads its inputs whole,
 * builds an image or set in memory, and writes the output only as its last step, so an error
 * thrown on the way leaves the output file as it was. Failures leave either as an exception or as
 * a message with exit code 1. Results go to standard output and warnings to standard error, which
 * keeps JSON output parseable.
 */
#include "fwtool_commands.h"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "firmware/firmware_error.h"
#include "firmware/firmware_verification.h"
#include "firmware/gost_key_material.h"
#include "firmware/memory_stream.h"
#include "firmware/tirlo_usb_firmware.h"
#include "firmware/tirlo_usb_firmware_collection.h"
#include "firmware_report.h"
#include "platform/embedded_resource.h"
#include "platform/secure_random.h"
#include "synthetic_dump.h"
#include "tool_files.h"

namespace tirlo::fwtool {
namespace {

using TImages = TTirloUsbFirmwareCollection;

// The replace handler turns bytes that are not valid UTF-8 into U+FFFD; with the default handler
// dump() would throw on such a name or description.
std::string JsonText(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// What kind of file the bytes hold, from the GUID in their header.
enum class TFileKind { Image, Set };

// The size is tested before the header is copied out, so a file shorter than the header, even an
// empty one, ends in the same error as one with a foreign GUID. The path serves only the message.
TFileKind KindOf(const std::vector<uint8_t>& bytes, const std::string& path) {
  TFirmwareFileHeader h;
  if (bytes.size() >= sizeof h) {
    std::memcpy(&h, bytes.data(), sizeof h);
    if (h.GUID == TTirloUsbFirmware::kFileGUID) return TFileKind::Image;
    if (h.GUID == TImages::kFileGUID) return TFileKind::Set;
  }
  throw TToolError(path + " is neither a firmware image nor a firmware set file");
}

// Loads an image or a set file; an image becomes a set of one.
TImages LoadImages(const std::string& path, TFileKind* kind = nullptr) {
  const auto bytes = ReadWholeFile(path);
  const TFileKind k = KindOf(bytes, path);
  if (kind) *kind = k;
  TImages set;
  // A set is read again from its path, while an image is parsed from the bytes already in memory.
  if (k == TFileKind::Set) {
    set.LoadFromFile(path);
  } else {
    auto fw = std::make_unique<TTirloUsbFirmware>();
    fw->LoadFromBytes(bytes);
    set.AddFirmware(std::move(fw));
  }
  return set;
}

// The resource lookup yields an empty result in a build without the set, which becomes an error
// here rather than an empty listing.
TImages LoadEmbeddedSet() {
  auto bytes = FindEmbeddedResource("FWCOLLECTION");
  if (!bytes) throw TToolError("this program carries no embedded firmware set");
  TImages set;
  set.LoadFromResource(*bytes);
  return set;
}

// An invalid image only draws a warning and is still returned, so create-set and add do put it
// into the set. The make commands are stricter: they end in SaveIfValid.
std::unique_ptr<TTirloUsbFirmware> LoadImage(const std::string& path) {
  auto fw = std::make_unique<TTirloUsbFirmware>();
  fw->LoadFromFile(path);
  if (!fw->Valid()) std::cerr << fmt::format("warning: {} is not valid: {}\n", path, fw->ErrorStr());
  return fw;
}

// Only options that were given overwrite a field. Callers run this after SetMemory or SetBinary,
// so that the command line wins over what the memory supplied; the reverse order would let the
// memory overwrite the options.
void ApplyIdentity(TTirloUsbFirmware& fw, const TIdentityOptions& id) {
  if (id.ProductId) fw.SetProductID(ParseHex16(*id.ProductId, "product id"));
  if (id.VersionHW) fw.SetVersionHW(ParseHex16(*id.VersionHW, "hardware version"));
  if (id.VersionFW) fw.SetVersionFW(ParseHex16(*id.VersionFW, "firmware version"));
  if (id.CPUStr) fw.SetCPUStr(*id.CPUStr);
  if (id.Description) fw.SetDescription(*id.Description);
  if (id.Date) fw.SetDate(ParseDate(*id.Date));
}

// Validity is checked after the identity has been applied, so the options count towards it. The
// summary shows index 0 because the image belongs to no set.
int SaveIfValid(const TTirloUsbFirmware& fw, const std::string& output) {
  if (!fw.Valid()) {
    std::cerr << fmt::format("error: the image is not valid ({}); nothing written\n", fw.ErrorStr());
    return 1;
  }
  fw.SaveToFile(output);
  std::cout << ImageLine(0, fw) << "\n";
  return 0;
}

TGOSTKey ReadKey(const std::string& path) { return GOSTKeyFromBytes(ReadWholeFile(path)); }

TGOSTTable ReadTable(const std::string& path) {
  const TGOSTTable table = GOSTTableFromBytes(ReadWholeFile(path));
  // This only warns: the table is returned and used all the same.
  if (!IsPermutationTable(table))
    std::cerr << "warning: a box of the table is not a permutation of 0-15\n";
  return table;
}

}  // namespace

int Info(const std::optional<std::string>& file, bool json) {
  // Starts as Set because the embedded set is loaded without filling it in. A set file holding one
  // image therefore still prints as a set, while an image file, also held as a set of one, prints
  // as an image.
  TFileKind kind = TFileKind::Set;
  const TImages set = file ? LoadImages(*file, &kind) : LoadEmbeddedSet();
  if (json) {
    std::cout << JsonText(kind == TFileKind::Set ? SetJson(set) : ImageJson(set.get_Firmware(0)))
              << "\n";
  } else if (kind == TFileKind::Image) {
    std::cout << ImageDetails(set.get_Firmware(0));
  } else {
    std::cout << fmt::format("firmware set, file version {}, {} images\n", set.FileVersion(), set.Count());
    for (int32_t i = 0; i < set.Count(); ++i) std::cout << ImageLine(i + 1, set.get_Firmware(i)) << "\n";
  }
  return 0;
}

int MakeImage(const TMakeImageOptions& o) {
  const auto dump = ReadWholeFile(o.Dump);
  // The size must match exactly, since the copy below takes the dump's own length: a longer file
  // would run past the structure, a shorter one would leave its end zero.
  if (dump.size() != sizeof(TMSP430Memory))
    throw TToolError(fmt::format("{}: a memory dump has {} bytes, not {}", o.Dump,
                                 sizeof(TMSP430Memory), dump.size()));
  auto memory = std::make_unique<TMSP430Memory>();
  std::memcpy(memory.get(), dump.data(), dump.size());
  const TGOSTKey key = ReadKey(o.Key);
  const TGOSTTable table = ReadTable(o.Table);
  TTirloUsbFirmware fw;
  // A given block makes the enciphering start from a known value; otherwise the block comes from
  // the random source. Only that second form can fail, hence the test on its result alone.
  if (o.Synchro) {
    fw.SetMemory(*memory, key, table, ParseBlock(*o.Synchro));
  } else if (!fw.SetMemory(*memory, key, table, SecureRandomBytes)) {
    throw TToolError("the secure random source failed");
  }
  ApplyIdentity(fw, o.Identity);
  return SaveIfValid(fw, o.Output);
}

// Takes no key, because the memory is already enciphered. The synchronisation block has to be the
// one used for that enciphering, so it is required here and never drawn at random.
int MakeBinary(const TMakeBinaryOptions& o) {
  const auto bytes = ReadWholeFile(o.Main);
  if (bytes.size() != sizeof(TMSP430MainMemory))
    throw TToolError(fmt::format("{}: an enciphered main memory has {} bytes, not {}", o.Main,
                                 sizeof(TMSP430MainMemory), bytes.size()));
  auto main = std::make_unique<TMSP430MainMemory>();
  std::memcpy(main.get(), bytes.data(), bytes.size());
  TTirloUsbFirmware fw;
  fw.SetBinary(*main, ParseBlock(o.Synchro));
  ApplyIdentity(fw, o.Identity);
  return SaveIfValid(fw, o.Output);
}

// Images are stored in the order given. An empty list writes a set with no images.
int CreateSet(const std::string& output, const std::vector<std::string>& images) {
  TImages set;
  for (const auto& path : images) set.AddFirmware(LoadImage(path));
  set.SaveToFile(output);
  std::cout << fmt::format("{}: {} images\n", output, set.Count());
  return 0;
}

int AddImages(const std::string& setPath, const std::vector<std::string>& images) {
  TImages set;
  set.LoadFromFile(setPath);
  for (const auto& path : images) {
    auto fw = LoadImage(path);
    // Each image is added before the next is looked up, so the check also covers duplicates within
    // one command: of two new files with pid 0x1234 hw 0x0001, the second draws the warning. Both
    // are still appended.
    if (set.FindById(fw->ProductID(), fw->VersionHW()))
      std::cerr << fmt::format("warning: the set already holds an image for pid 0x{:04X} hw 0x{:04X}; "
                               "the earlier one is the one found\n",
                               fw->ProductID(), fw->VersionHW());
    set.AddFirmware(std::move(fw));
  }
  set.SaveToFile(setPath);
  std::cout << fmt::format("{}: {} images\n", setPath, set.Count());
  return 0;
}

int RemoveImage(const std::string& setPath, const std::string& name) {
  TImages set;
  set.LoadFromFile(setPath);
  const TTirloUsbFirmware* fw = set.FindByName(name);
  // Throws before anything is saved, so an unknown name leaves the set file untouched.
  if (!fw) throw TToolError(fmt::format("{} holds no image named {}", setPath, name));
  // The pointer found above refers to an image held by the set and must not be used after this
  // call.
  set.RemoveFirmware(fw);
  set.SaveToFile(setPath);
  std::cout << fmt::format("{}: {} images\n", setPath, set.Count());
  return 0;
}

int ExtractImage(const std::string& setPath, const std::string& name, const std::string& output) {
  TImages set;
  set.LoadFromFile(setPath);
  const TTirloUsbFirmware* fw = set.FindByName(name);
  if (!fw) throw TToolError(fmt::format("{} holds no image named {}", setPath, name));
  // The image still belongs to the set, which has to stay alive until it is saved.
  fw->SaveToFile(output);
  return 0;
}

namespace {

// The problems found in one image; empty when it deciphers to what it claims.
std::vector<std::string> CheckImage(const TTirloUsbFirmware& fw, const TGOSTKey& key,
                                    const TGOSTTable& table) {
  std::vector<std::string> problems;
  // An invalid image is noted but still deciphered, so one run can report further problems.
  if (!fw.Valid()) problems.push_back("not valid: " + fw.ErrorStr());
  const auto plain = std::make_unique<TMSP430MainMemory>(DecipherMainMemory(*fw.Bin(), key, table));
  // Stops here on a mismatch: the deciphered bytes then mean nothing, and comparing their ids
  // would only add misleading problems.
  if (!ImitoMatches(*plain, key, table)) {
    problems.push_back("imito does not match (other key material, or a damaged image)");
    return problems;
  }
  if (plain->wFirmwareHwId != fw.ProductID())
    problems.push_back(fmt::format("code is for product 0x{:04X}", plain->wFirmwareHwId));
  if (plain->wFirmwareVersion != fw.VersionFW())
    problems.push_back(fmt::format("code carries firmware version 0x{:04X}", plain->wFirmwareVersion));
  // Code without an identity record is no problem. A record found is applied to a blank image, so
  // its text is parsed by the firmware class itself, and the four resulting fields are compared
  // with the header's.
  if (auto text = TTirloUsbFirmware::ExtractFirmwareId(plain->Code)) {
    TTirloUsbFirmware id;
    id.ApplyFirmwareId(*text);
    if (id.ProductID() != fw.ProductID() || id.VersionHW() != fw.VersionHW() ||
        id.VersionFW() != fw.VersionFW() || id.CPU() != fw.CPU())
      problems.push_back("identity record differs: " + *text);
  }
  return problems;
}

}  // namespace

int Verify(const std::string& file, const std::string& keyPath, const std::string& tablePath,
           const std::optional<std::string>& name, bool json) {
  const TGOSTKey key = ReadKey(keyPath);
  const TGOSTTable table = ReadTable(tablePath);
  const TImages set = LoadImages(file);
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  bool allGood = true, any = false;
  for (int32_t i = 0; i < set.Count(); ++i) {
    const auto& fw = set.get_Firmware(i);
    // Compares addresses, not names: if several images share the name, only the one FindByName
    // returns is checked. A single image file is a set of one, so its name must match too.
    if (name && set.FindByName(*name) != &fw) continue;
    any = true;
    const auto problems = CheckImage(fw, key, table);
    // One failed image keeps the exit code at 1 however many good ones follow.
    allGood = allGood && problems.empty();
    if (json) {
      results.push_back({{"name", fw.Name()}, {"ok", problems.empty()}, {"problems", problems}});
    } else {
      std::cout << fmt::format("{:<28} {}\n", fw.Name().empty() ? "(no name)" : fw.Name(),
                               problems.empty() ? "OK" : "FAILED");
      for (const auto& p : problems) std::cout << "    " << p << "\n";
    }
  }
  if (name && !any) throw TToolError(fmt::format("{} holds no image named {}", file, *name));
  // Printed once after the loop, so the output is a single JSON array.
  if (json) std::cout << JsonText(results) << "\n";
  return allGood ? 0 : 1;
}

int Download(const std::string& productId, const std::string& versionHW, const std::string& output,
             const std::string& base) {
  // Both ids are parsed before the network is used, and the same numbers form the file name in the
  // error message.
  const uint16_t pid = ParseHex16(productId, "product id");
  const uint16_t hw = ParseHex16(versionHW, "hardware version");
  TTirloUsbFirmware fw;
  if (!fw.DownloadFromInternet(pid, hw, base)) {
    std::cerr << fmt::format("error: no valid image {} at {}\n", TTirloUsbFirmware::DownloadFileName(pid, hw),
                             base);
    return 1;
  }
  fw.SaveToFile(output);
  std::cout << ImageLine(0, fw) << "\n";
  return 0;
}

int GenerateKeyMaterial(const std::string& keyPath, const std::string& tablePath, bool force) {
  // Both paths are checked before either file is written; otherwise an existing table could stop
  // the command after the key had already been replaced, leaving a pair that does not belong
  // together.
  for (const auto& path : {keyPath, tablePath})
    if (!force && std::filesystem::exists(path))
      throw TToolError(path + " exists; give --force to replace it");
  TGOSTCrypt crypt;
  // Key and table are both generated before the first write, so a failing random source leaves no
  // file behind.
  if (!crypt.GenerateKey(SecureRandomBytes) || !crypt.GenerateTable(SecureRandomBytes))
    throw TToolError("the secure random source failed");
  const auto key = GOSTKeyToBytes(crypt.Key());
  WriteWholeFile(keyPath, key.data(), key.size());
  WriteWholeFile(tablePath, crypt.Table().data(), crypt.Table().size());
  return 0;
}

int SynthDump(const TSynthDumpOptions& o) {
  TSyntheticIdentity id;
  id.ProductId = ParseHex16(o.ProductId, "product id");
  id.VersionHW = ParseHex16(o.VersionHW, "hardware version");
  id.VersionFW = ParseHex16(o.VersionFW, "firmware version");
  id.CPUStr = o.CPUStr;
  const auto dump = MakeSyntheticDump(id, o.Seed);
  // The size is that of the structure pointed to, not of the pointer.
  WriteWholeFile(o.Output, dump.get(), sizeof *dump);
  return 0;
}

}  // namespace tirlo::fwtool
