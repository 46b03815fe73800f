// The three bootloaders (USB, frame, network target) take the erase, then
// the synchronisation block, then the blocks in ascending order, and refuse
// any other step without losing their place; an erase starts over, so a full
// rewrite after a refused step works.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/device_state.h"
#include "sim/models/image_loader.h"
#include "sim/support/data_set.h"
#include "sim/support/frame_host.h"
#include "sim/support/network_host.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using namespace test;  // the seam host and the request codes

constexpr uint16_t kPlastic = 0x000B;
constexpr uint8_t kStubErase = 0x80;
constexpr uint8_t kStubWrite = 0x81;
constexpr uint8_t kStubValidate = 0x83;
constexpr uint8_t kStubSynchro = 0x85;
constexpr size_t kStubBlock = 16;
// The target is put in this slot of the controller's state, and the loader's commands are
// addressed to the same index.
constexpr uint8_t kBusIndex = 2;

const TTirloUsbFirmware& Image(uint16_t productId, uint16_t versionHW) {
  // A missing image throws, so it ends the test with a message instead of handing on a null
  // pointer. The reference points to the data set's own entry.
  const TTirloUsbFirmware* image = DataSet().FindById(productId, versionHW);
  if (!image) throw std::runtime_error("no image in the set");
  return *image;
}

std::vector<uint8_t> SynchroOf(const TTirloUsbFirmware& image) {
  std::vector<uint8_t> synchro(8);
  // The block goes out as its eight bytes just as they lie in memory.
  std::memcpy(synchro.data(), &image.Bin()->SynchroPacket, synchro.size());
  return synchro;
}

// One bootloader as the host drives it, each step true when taken. Blocks
// are counted from 0 in the bootloader's own block size.
class TLoaderHost {
 public:
  TLoaderHost(const TSimDevice& dev, const TTirloUsbFirmware& image, size_t blockSize)
      : fHost(dev), fArea(ImageArea(image)), fSynchro(SynchroOf(image)), fBlockSize(blockSize) {}
  virtual ~TLoaderHost() = default;

  virtual bool Erase() = 0;
  virtual bool Synchro() = 0;
  virtual bool Block(size_t block) = 0;
  virtual bool Validate() = 0;
  // Counts the whole flash area, not just the part an image fills. A smaller block size gives more
  // blocks, so tests name the last block relative to this count.
  size_t Blocks() const { return kFlashAreaSize / fBlockSize; }
  bool Opened() const { return fHost.Opened(); }

 protected:
  // The block must be below Blocks(): subspan does not check its range. The view points into fArea
  // and is valid as long as this object.
  std::span<const uint8_t> BlockBytes(size_t block) const {
    return std::span(fArea).subspan(block * fBlockSize, fBlockSize);
  }
  // Byte offset of the block: with blocks of 16 bytes, block 3 starts at 48. The cast keeps 16
  // bits, so offsets have to stay below 65536.
  uint16_t Offset(size_t block) const { return static_cast<uint16_t>(block * fBlockSize); }

  TSeamHost fHost;
  std::vector<uint8_t> fArea;
  std::vector<uint8_t> fSynchro;
  size_t fBlockSize;
};

// Each step is one request to the device, with a block's byte offset passed beside its data. The
// bool is what the host reports for that request.
class TUsbLoaderHost : public TLoaderHost {
 public:
  using TLoaderHost::TLoaderHost;
  bool Erase() override { return fHost.Plain(kStubErase); }
  bool Synchro() override { return fHost.Write(kStubSynchro, fSynchro); }
  bool Block(size_t block) override { return fHost.Write(kStubWrite, BlockBytes(block), Offset(block)); }
  bool Validate() override { return fHost.Plain(kStubValidate); }
};

// The same steps as over USB, with the frame's own request codes and, in Loader, the frame's block
// size.
class TFrameLoaderHost : public TLoaderHost {
 public:
  using TLoaderHost::TLoaderHost;
  bool Erase() override { return fHost.Plain(kFrameErase); }
  bool Synchro() override { return fHost.Write(kFrameSynchro, fSynchro); }
  bool Block(size_t block) override { return fHost.Write(kFrameWrite, BlockBytes(block), Offset(block)); }
  bool Validate() override { return fHost.Plain(kFrameValidate); }
};

// The target is reached through the controller's bus, so each step is built as a byte string that
// starts with its command code and is judged by the target's answer.
class TTargetLoaderHost : public TLoaderHost {
 public:
  using TLoaderHost::TLoaderHost;
  bool Erase() override { return AnsweredOne({kTsErase}); }
  bool Synchro() override {
    TBytes command = {kTsSynchro};
    // The command code and the eight bytes of the block make nine bytes.
    command.insert(command.end(), fSynchro.begin(), fSynchro.end());
    return AnsweredOne(command);
  }
  bool Block(size_t block) override {
    uint16_t at = Offset(block);
    // The header is command code, block size and offset, low byte first: offset 0x0120 goes out as
    // 0x20, 0x01. The block's data follows.
    TBytes command = {kTsWrite, kTargetBlock, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8)};
    auto bytes = BlockBytes(block);
    command.insert(command.end(), bytes.begin(), bytes.end());
    return AnsweredOne(command);
  }
  bool Validate() override { return AnsweredOne({kTsValidate}); }

 private:
  // A step counts as taken only when the answer is exactly one byte of value 1; an empty answer or
  // another value counts as refused.
  bool AnsweredOne(TBytes command) { return TargetCommand(fHost, kBusIndex, std::move(command), 1) == TBytes{1}; }
};

enum class TKind { Usb, Frame, Target };

// The text becomes part of the test's name, so it must be unique and may hold only letters and
// digits.
std::string Name(TKind kind) {
  switch (kind) {
    case TKind::Usb: return "Usb";
    case TKind::Frame: return "Frame";
    case TKind::Target: return "Target";
  }
  return "";
}

// UpToLast and Last stand for blocks whose numbers depend on the loader's block size, so that one
// table serves all three kinds.
enum class TOp { Erase, Synchro, Block, UpToLast, Last, Validate };
struct TStep {
  TOp Op;
  // The expected answer, true for taken. It does not influence how the step is carried out.
  bool Taken;
  size_t Block = 0;  // for TOp::Block
};

struct TCase {
  const char* What;
  std::vector<TStep> Steps;
};

const TStep kErase{TOp::Erase, true}, kSynchro{TOp::Synchro, true}, kValidate{TOp::Validate, true};
const TStep kRefusedSynchro{TOp::Synchro, false}, kRefusedValidate{TOp::Validate, false};
// Every block from the one after the last written up to the last but one;
// the last block.
const TStep kUpToLast{TOp::UpToLast, true}, kLast{TOp::Last, true};
TStep Taken(size_t block) { return {TOp::Block, true, block}; }
TStep Refused(size_t block) { return {TOp::Block, false, block}; }

// A refused step is mostly followed by the one that was due, which shows that the place was kept:
// after block 0, block 2 is refused, then 1 and 2 are taken. After a second erase even block 2,
// which was next before it, is refused, and so is block 0 until the synchronisation block has come
// again.
const TCase kCases[] = {
    {"the order", {kErase, kSynchro, Taken(0), Taken(1)}},
    {"a synchronisation block before the erase does not survive it",
     {kRefusedSynchro, kErase, Refused(0), kRefusedValidate}},
    {"a block before the erase", {Refused(0), kRefusedSynchro}},
    {"a block before the synchronisation block", {kErase, Refused(0), kSynchro, Refused(1), Taken(0)}},
    {"a second synchronisation block", {kErase, kSynchro, kRefusedSynchro, Taken(0), kRefusedSynchro, Taken(1)}},
    {"a block skipped", {kErase, kSynchro, Taken(0), Refused(2), Taken(1), Taken(2)}},
    {"a block again", {kErase, kSynchro, Taken(0), Taken(1), Refused(1), Refused(0), Taken(2)}},
    {"the erase starts over",
     {kErase, kSynchro, Taken(0), Taken(1), kErase, Refused(2), Refused(0), kSynchro, Taken(0)}},
    {"validation before the last block", {kErase, kSynchro, Taken(0), kUpToLast, kRefusedValidate, kLast, kValidate}},
};

class BootloaderOrderTest : public ::testing::TestWithParam<TKind> {
 protected:
  // A fresh bootloader of the kind with an empty flash, and its host.
  std::unique_ptr<TLoaderHost> Loader() {
    switch (GetParam()) {
      case TKind::Usb: {
        // Here the controller itself has no firmware, so its own bootloader answers.
        TDeviceState s = WithKeys(TargetControllerState(2, kNoFirmware));
        auto dev = fMachine.Plug(CreateDeviceModel(s));
        return std::make_unique<TUsbLoaderHost>(*dev, Image(s.ProductId, s.VersionHW), kStubBlock);
      }
      case TKind::Frame: {
        // The controller has firmware in this case and only the frame is left without, so requests
        // pass through a running controller to the frame's bootloader.
        TDeviceState s = WithKeys(TargetControllerState(2, 8));
        s.Frame = FrameState(kPlastic, kNoFirmware);
        // The frame has a key and table of its own; those WithKeys sets belong to the controller.
        s.Frame->FactoryKey = DataKey();
        s.Frame->FactoryTable = DataTable();
        auto dev = fMachine.Plug(CreateDeviceModel(s));
        // Looked up under the same product id that the frame's state was built with, so image and
        // hardware match.
        return std::make_unique<TFrameLoaderHost>(*dev, Image(kPlastic, 1), kFrameBlock);
      }
      case TKind::Target: {
        TDeviceState s = NetworkControllerState(0x000E, 3, 6);
        // The same 12 and 5 select the image below; the two places must be changed together.
        TNetworkTargetState t = NetworkTargetState(12, 5, kNoFirmware);
        t.FactoryKey = DataKey();
        t.FactoryTable = DataTable();
        s.Targets[kBusIndex] = t;
        auto dev = fMachine.Plug(CreateDeviceModel(s));
        auto loader = std::make_unique<TTargetLoaderHost>(*dev, Image(12, 5), kTargetBlock);
        // A second host on the same device switches the bus power on. This has to happen before
        // the loader is returned, as its first command already goes over the bus.
        TSeamHost power(*dev);
        if (!PowerOn(power)) throw std::runtime_error("no power on the bus");
        return loader;
      }
    }
    return nullptr;
  }

  // Takes the state by value, so a freshly built one can be passed in and comes back completed.
  static TDeviceState WithKeys(TDeviceState s) {
    s.FactoryKey = DataKey();
    s.FactoryTable = DataTable();
    return s;
  }

  // Carries out `step`; `next` is the block after the last one written.
  static bool Do(TLoaderHost& loader, const TStep& step, size_t& next) {
    switch (step.Op) {
      case TOp::Erase: return loader.Erase();
      case TOp::Synchro: return loader.Synchro();
      case TOp::Validate: return loader.Validate();
      // Moves next on even when the block is refused, so UpToLast belongs after a block that was
      // taken.
      case TOp::Block: next = step.Block + 1; return loader.Block(step.Block);
      case TOp::Last: next = loader.Blocks(); return loader.Block(loader.Blocks() - 1);
      case TOp::UpToLast: break;
    }
    // Stops one short of the end: with 4 blocks and next at 1 it writes 1 and 2 and leaves 3 to
    // Last. Adding on the left avoids Blocks() - 1, which would wrap for a count of zero.
    for (; next + 1 < loader.Blocks(); ++next) {
      // On a refusal next stays at the refused block, and the rewrite's failure message prints it.
      if (!loader.Block(next)) return false;
    }
    return true;
  }

  TMachine fMachine;
  // Declared after the machine and so destroyed before it: the scope holds a pointer to the
  // machine and must not outlive it.
  TPlatformScope fScope{&fMachine};
};

TEST_P(BootloaderOrderTest, StepsOutOfOrderAreRefusedAndAFullRewriteStillWorks) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.What);
    // Each case plugs in a fresh device, so nothing written in one case can help or disturb the
    // next.
    auto loader = Loader();
    ASSERT_TRUE(loader->Opened());
    size_t next = 0;
    // EXPECT lets the remaining steps run after a mismatch, and the printed index tells which one
    // differed.
    for (size_t i = 0; i < c.Steps.size(); ++i) EXPECT_EQ(Do(*loader, c.Steps[i], next), c.Steps[i].Taken) << i;
    // Runs on whatever state the case left behind, with no new device. The erase clears the
    // bootloader's place, and Taken(0) sets next back to 1 before kUpToLast uses it. ASSERT ends
    // the test here, since each step depends on the one before.
    for (const TStep& step : {kErase, kSynchro, Taken(0), kUpToLast, kLast, kValidate})
      ASSERT_TRUE(Do(*loader, step, next)) << "the full rewrite, block " << next;
  }
}

// Runs the whole table once for each kind and names the runs after it.
INSTANTIATE_TEST_SUITE_P(EveryBootloader, BootloaderOrderTest,
                         ::testing::Values(TKind::Usb, TKind::Frame, TKind::Target),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace tirlo::sim
