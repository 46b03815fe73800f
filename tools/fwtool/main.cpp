// tirlo-fwtool: makes, shows and edits firmware images and sets.
// Exit codes: 0 done; 1 the operation failed (unreadable or invalid file,
// failed verification or download); 2 wrong command line.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>

#include "firmware/firmware_error.h"
#include "firmware/tirlo_usb_firmware.h"
#include "fwtool_commands.h"
#include "tool_files.h"

namespace {

using namespace tirlo::fwtool;

// Shared by make-image and make-from-binary. The parser keeps references to these fields, so the
// structure must outlive the parse. An option left out keeps its field empty, which is how
// ApplyIdentity tells "not given" from a given value.
void AddIdentityOptions(CLI::App* cmd, TIdentityOptions& id) {
  cmd->add_option("--pid", id.ProductId, "product id (hexadecimal), overrides the dump's");
  cmd->add_option("--hw", id.VersionHW, "hardware version (hexadecimal)");
  cmd->add_option("--fw", id.VersionFW, "firmware version (hexadecimal)");
  cmd->add_option("--cpu", id.CPUStr, "processor name, such as MSP430F2617");
  cmd->add_option("--description", id.Description, "free text, at most 255 characters");
  cmd->add_option("--date", id.Date, "making date, YYYY-MM-DD[THH:MM:SS] (default: now)");
}

}  // namespace

// Works in two phases. Parsing fills the locals below and lets the chosen subcommand's callback
// store its command in run; only then is the command carried out. The split keeps wrong command
// lines (2) apart from failed operations (1). The options and the stored lambdas refer to these
// locals, so they must stay in main's scope until run() has returned.
int main(int argc, char** argv) {
  CLI::App app{"tirlo-fwtool: make, show and edit TIRLO firmware images and sets"};
  // Options are --name on every system: a path such as /tmp/x is an argument.
  app.allow_windows_style_options(false);
  // Exactly one subcommand has to be given. This guarantees that run is set once parsing succeeds,
  // provided each subcommand registers a callback; calling an empty std::function would throw an
  // exception not caught below.
  app.require_subcommand(1);
  std::function<int()> run;

  // Stays empty when no file is given, which makes Info show the embedded set.
  std::optional<std::string> infoFile;
  // Bound to the --json flag of both info and verify; only one of them can be chosen in a run.
  bool json = false;
  auto* info = app.add_subcommand("info", "show an image or a set (default: the embedded set)");
  info->add_option("file", infoFile, "image (.tirlousbfw) or set file");
  info->add_flag("--json", json, "JSON output");
  // The outer lambda runs during parsing and merely stores the inner one, which reads the option
  // values later, when they are all filled in. The other subcommands follow the same pattern.
  info->callback([&] { run = [&] { return Info(infoFile, json); }; });

  TMakeImageOptions mi;
  auto* make = app.add_subcommand("make-image", "make an image from a 64 KiB memory dump");
  make->add_option("--dump", mi.Dump, "memory dump, 65536 bytes")->required();
  make->add_option("--key", mi.Key, "key file, 32 bytes")->required();
  make->add_option("--table", mi.Table, "table file, 64 bytes")->required();
  // Not required: left out, the optional stays empty and MakeImage draws a random block.
  make->add_option("--synchro", mi.Synchro,
                   "fixed synchronisation block, 16 hexadecimal digits (default: fresh random)");
  make->add_option("-o,--output", mi.Output, "image file to write")->required();
  AddIdentityOptions(make, mi.Identity);
  make->callback([&] { run = [&] { return MakeImage(mi); }; });

  TMakeBinaryOptions mb;
  auto* binary = app.add_subcommand("make-from-binary",
                                    "make an image from an already enciphered main memory");
  binary->add_option("--main", mb.Main, "enciphered main memory, 57088 bytes")->required();
  // Required, unlike in make-image: the memory was enciphered elsewhere with one particular block,
  // and no other would fit it.
  binary->add_option("--synchro", mb.Synchro, "its synchronisation block, 16 hexadecimal digits")
      ->required();
  binary->add_option("-o,--output", mb.Output, "image file to write")->required();
  AddIdentityOptions(binary, mb.Identity);
  binary->callback([&] { run = [&] { return MakeBinary(mb); }; });

  // Shared by several subcommands, which works because one run uses one subcommand. The role
  // differs: setFile is the output of create-set, is read and rewritten by add and remove, and is
  // only read by extract and verify, where it may also be a single image.
  std::string setFile, output, name;
  std::vector<std::string> images;
  auto* create = app.add_subcommand("create-set", "make a set of the images given, in order");
  create->add_option("-o,--output", setFile, "set file to write")->required();
  // Not required here, so create-set can make an empty set, while add insists on at least one
  // image.
  create->add_option("images", images, "image files");
  create->callback([&] { run = [&] { return CreateSet(setFile, images); }; });

  auto* add = app.add_subcommand("add", "append images to a set");
  add->add_option("set", setFile, "set file")->required();
  add->add_option("images", images, "image files")->required();
  add->callback([&] { run = [&] { return AddImages(setFile, images); }; });

  auto* remove = app.add_subcommand("remove", "remove an image from a set by name");
  remove->add_option("set", setFile, "set file")->required();
  remove->add_option("name", name, "image name (any letter case)")->required();
  remove->callback([&] { run = [&] { return RemoveImage(setFile, name); }; });

  auto* extract = app.add_subcommand("extract", "write one image of a set to an image file");
  extract->add_option("set", setFile, "set file")->required();
  extract->add_option("name", name, "image name (any letter case)")->required();
  extract->add_option("-o,--output", output, "image file to write")->required();
  extract->callback([&] { run = [&] { return ExtractImage(setFile, name, output); }; });

  // Input files for verify, but output files for generate-key.
  std::string keyFile, tableFile;
  // Separate from name above because it is optional: left empty, verify checks every image of the
  // file.
  std::optional<std::string> verifyName;
  auto* verify = app.add_subcommand(
      "verify", "decipher images with the key material and check imito and identity");
  verify->add_option("file", setFile, "image or set file")->required();
  verify->add_option("--key", keyFile, "key file, 32 bytes")->required();
  verify->add_option("--table", tableFile, "table file, 64 bytes")->required();
  verify->add_option("--name", verifyName, "only the image of this name");
  verify->add_flag("--json", json, "JSON output");
  verify->callback([&] { run = [&] { return Verify(setFile, keyFile, tableFile, verifyName, json); }; });

  // Kept as text so that Download can parse them as hexadecimal; a numeric option would read 1234
  // as a decimal number.
  std::string pid, hw;
  // The default must be in place before capture_default_str() below, which records the current
  // value for the help text.
  std::string base(tirlo::TTirloUsbFirmware::kDefaultDownloadBase);
  auto* download = app.add_subcommand("download", "fetch one image from the download server");
  download->add_option("pid", pid, "product id (hexadecimal)")->required();
  download->add_option("hw", hw, "hardware version (hexadecimal)")->required();
  download->add_option("-o,--output", output, "image file to write")->required();
  download->add_option("--base", base, "download base address")->capture_default_str();
  download->callback([&] { run = [&] { return Download(pid, hw, output, base); }; });

  // Shared by generate-key and make-signing-key.
  bool force = false;
  auto* keygen = app.add_subcommand("generate-key", "make a random key and table");
  keygen->add_option("--key", keyFile, "key file to write")->required();
  keygen->add_option("--table", tableFile, "table file to write")->required();
  keygen->add_flag("--force", force, "replace existing files");
  keygen->callback([&] { run = [&] { return GenerateKeyMaterial(keyFile, tableFile, force); }; });

  TSynthDumpOptions sd;
  auto* synth = app.add_subcommand(
      "synth-dump", "make a synthetic memory dump (code from a seed, an identity record)");
  synth->add_option("--pid", sd.ProductId, "product id (hexadecimal)")->required();
  synth->add_option("--hw", sd.VersionHW, "hardware version (hexadecimal)")->required();
  synth->add_option("--fw", sd.VersionFW, "firmware version (hexadecimal)")->required();
  synth->add_option("--cpu", sd.CPUStr, "processor name, such as MSP430F2617")->required();
  // Bound to a 32-bit number, so text that is no number or does not fit is a parse error with exit
  // code 2, whereas the ids above stay text until SynthDump parses them.
  synth->add_option("--seed", sd.Seed, "seed of the code bytes")->required();
  synth->add_option("-o,--output", sd.Output, "dump file to write")->required();
  synth->callback([&] { run = [&] { return SynthDump(sd); }; });

  std::string privateKey, publicKey;
  auto* signingKey = app.add_subcommand("make-signing-key", "make the P-256 key pair that signs published sets");
  signingKey->add_option("--private", privateKey, "private key file to write (keep it offline)")->required();
  signingKey->add_option("--public", publicKey, "public key file to write")->required();
  signingKey->add_flag("--force", force, "replace existing files");
  signingKey->callback([&] { run = [&] { return MakeSigningKeyCommand(privateKey, publicKey, force); }; });

  TSignSetOptions ss;
  auto* sign = app.add_subcommand("sign-set", "publish a set: the set, its manifest and signature in a folder");
  sign->add_option("set", ss.Set, "set file")->required();
  sign->add_option("--key", ss.Key, "private key file")->required();
  // Required, so that a serial is always chosen on purpose and the structure's initial 0 is never
  // used by omission.
  sign->add_option("--serial", ss.Serial, "the set's serial, above every one published before")->required();
  // Falls back to the structure's initial 90, which the help text then shows.
  sign->add_option("--valid-days", ss.ValidDays, "days until the manifest expires")->capture_default_str();
  sign->add_option("-o,--output", ss.Output, "folder to write the three files to")->required();
  sign->callback([&] { run = [&] { return SignSet(ss); }; });

  std::string folder;
  // May stay empty; VerifyPublished then takes the build's trusted keys.
  std::vector<std::string> trust;
  auto* published = app.add_subcommand("verify-published", "check a published folder as the updater would");
  published->add_option("folder", folder, "folder with manifest, signature and set")->required();
  published->add_option("--trust", trust, "public key files to trust (default: the build's trusted keys)");
  published->callback([&] { run = [&] { return VerifyPublished(folder, trust); }; });

  // The help exceptions derive from ParseError, so their handlers must come first; otherwise
  // asking for help would end with 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; the library's own error number is dropped in favour of 2.
    app.exit(e);
    return 2;
  }
  // A command's own 0 or 1 passes straight through. The two exception types are reported here and
  // fall out of the block to the final return.
  try {
    return run();
  } catch (const tirlo::TFirmwareError& e) {
    std::cerr << "error: " << e.what() << "\n";
  } catch (const TToolError& e) {
    std::cerr << "error: " << e.what() << "\n";
  }
  return 1;
}
