#pragma once
// The commands of tirlo-fwtool. Each returns the exit code (0 done, 1 failed)
// and throws TToolError or TFirmwareError for main to report.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tirlo::fwtool {

struct TIdentityOptions {
  std::optional<std::string> ProductId, VersionHW, VersionFW;  // hexadecimal
  std::optional<std::string> CPUStr, Description, Date;
};

struct TMakeImageOptions {
  std::string Dump, Key, Table, Output;
  std::optional<std::string> Synchro;
  TIdentityOptions Identity;
};

struct TMakeBinaryOptions {
  std::string Main, Synchro, Output;
  TIdentityOptions Identity;
};

struct TSynthDumpOptions {
  std::string ProductId, VersionHW, VersionFW, CPUStr, Output;
  uint32_t Seed = 0;
};

struct TSignSetOptions {
  std::string Set, Key, Output;
  uint64_t Serial = 0;
  uint32_t ValidDays = 90;
};

// Shows an image or a set file; without a file, the embedded set.
int Info(const std::optional<std::string>& file, bool json);
int MakeImage(const TMakeImageOptions& o);
int MakeBinary(const TMakeBinaryOptions& o);
int CreateSet(const std::string& output, const std::vector<std::string>& images);
int AddImages(const std::string& set, const std::vector<std::string>& images);
int RemoveImage(const std::string& set, const std::string& name);
int ExtractImage(const std::string& set, const std::string& name, const std::string& output);
// Deciphers every image of the file (or the named one) and checks imito and identity.
int Verify(const std::string& file, const std::string& key, const std::string& table,
           const std::optional<std::string>& name, bool json);
int Download(const std::string& productId, const std::string& versionHW, const std::string& output,
             const std::string& base);
int GenerateKeyMaterial(const std::string& key, const std::string& table, bool force);
int SynthDump(const TSynthDumpOptions& o);
// Publishing (publish_commands.cpp).
int MakeSigningKeyCommand(const std::string& privateFile, const std::string& publicFile, bool force);
// Writes the set, its manifest and the manifest's signature into a folder.
int SignSet(const TSignSetOptions& o);
// Checks a published folder with the keys of the files given (default: the
// build's trusted keys) as the updater checks what it fetches.
int VerifyPublished(const std::string& folder, const std::vector<std::string>& trustFiles);

}  // namespace tirlo::fwtool
