// What the simulator keeps of a long session stays at its bound: received
// requests, debug lines and the driver's log hold only the newest entries
// unless a test asks for the whole history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scripted_model.h"
#include "sim/sim_environment.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using test::TSeamHost;

const TGUID kClass = GuidFromText("{11111111-2222-3333-4444-555555555555}");
// More than both default limits, so old entries must drop out. It also has to fit wValue, which is
// 16 bits: the highest value sent is 10000 + 2999 = 12999.
constexpr uint16_t kMany = 10000;

class RecordLimitTest : public ::testing::Test {
 protected:
  // Every call adds another position to the same machine, which lets a test check what a later one
  // inherits.
  std::shared_ptr<TSimDevice> Plug() {
    return fMachine.Plug(std::make_unique<TScriptedModel>(kClass, 0x1234, 0x0042));
  }
  // `count` writes of 16 bytes, wValue counting up from `first`.
  static void SendWrites(TSeamHost& host, uint16_t first, uint16_t count) {
    std::vector<uint8_t> block(16, 0xAB);
    // wValue numbers the requests, so a test can tell which ones were kept. A failed ASSERT leaves
    // only this helper, not the test that called it.
    for (uint16_t i = 0; i < count; ++i) ASSERT_TRUE(host.Write(0x21, block, static_cast<uint16_t>(first + i)));
  }

  TMachine fMachine;
  TPlatformScope fScope{&fMachine};
};

TEST_F(RecordLimitTest, ReceivedRequestsKeepTheNewestUnlessTheWholeHistoryIsAsked) {
  auto dev = Plug();
  TSeamHost host(*dev);
  SendWrites(host, 0, kMany);
  auto received = dev->Received();
  ASSERT_EQ(received.size(), kDefaultRecordLimit);
  // Values run from 0 to 9999, so the oldest one kept is 10000 less the limit.
  EXPECT_EQ(received.front().Setup.Value, kMany - kDefaultRecordLimit);
  EXPECT_EQ(received.back().Setup.Value, kMany - 1);
  EXPECT_EQ(received.back().Data.size(), 16u);
  // The count includes requests that were dropped from the record.
  EXPECT_EQ(dev->ReceivedCount(), kMany);

  // Lifting the limit does not bring dropped requests back: the record grows from the default
  // limit by the 3000 new ones.
  dev->SetRecordLimit(std::nullopt);
  SendWrites(host, kMany, 3000);
  EXPECT_EQ(dev->Received().size(), kDefaultRecordLimit + 3000);

  // A lower limit trims the record at once, without waiting for another request, and keeps the
  // newest end.
  dev->SetRecordLimit(10);
  EXPECT_EQ(dev->Received().size(), 10u);
  EXPECT_EQ(dev->Received().back().Setup.Value, kMany + 2999);

  // Set on the machine, the limit also replaces the one the plugged device was given above. Zero
  // keeps nothing, but counting goes on: 10000 + 3000 + 50 = 13050.
  fMachine.SetRecordLimit(0);
  SendWrites(host, 0, 50);
  EXPECT_TRUE(dev->Received().empty());
  EXPECT_EQ(dev->ReceivedCount(), kMany + 3050u);
  EXPECT_TRUE(Plug()->Received().empty()) << "the machine's limit holds for positions plugged later";
}

TEST_F(RecordLimitTest, DebugLinesKeepTheNewest) {
  TSimEnvironment environment;
  for (int i = 0; i < kMany; ++i) environment.DebugOutput("line " + std::to_string(i));
  auto lines = environment.DebugLines();
  ASSERT_EQ(lines.size(), kDefaultDebugLineLimit);
  EXPECT_EQ(lines.front(), "line " + std::to_string(kMany - kDefaultDebugLineLimit));
  EXPECT_EQ(lines.back(), "line " + std::to_string(kMany - 1));
  EXPECT_EQ(environment.DebugLineCount(), kMany);

  environment.SetDebugLineLimit(std::nullopt);
  for (int i = 0; i < 2000; ++i) environment.DebugOutput("more");
  EXPECT_EQ(environment.DebugLines().size(), kDefaultDebugLineLimit + 2000);
  // Zero empties the list and drops later lines, which still count: 10000 + 2000 + 1 = 12001.
  environment.SetDebugLineLimit(0);
  environment.DebugOutput("dropped");
  EXPECT_TRUE(environment.DebugLines().empty());
  EXPECT_EQ(environment.DebugLineCount(), kMany + 2001u);
}

TEST_F(RecordLimitTest, TheDriverLogKeepsItsNewestLines) {
  auto dev = Plug();
  TSeamHost host(*dev);
  uint32_t n = 0;
  ASSERT_EQ(host.File().IoControl(0x222220, {}, {}, n, nullptr), 0u);  // enable the log
  SendWrites(host, 0, kMany);
  std::vector<uint8_t> size(8);
  // The log is read in two calls: this one tells its size, and the next fills a buffer of that
  // size.
  ASSERT_EQ(host.File().IoControl(0x222214, {}, size, n, nullptr), 0u);
  // The size is little-endian in the first four of the eight bytes.
  uint32_t bytes = size[0] | size[1] << 8 | size[2] << 16 | size[3] << 24;
  EXPECT_GT(bytes, 0u);
  // A line like the last one takes 20 bytes, so 10000 of them would need about 200000. Staying
  // within 65536 shows that old lines were dropped.
  EXPECT_LE(bytes, 1u << 16);
  std::vector<uint8_t> log(bytes);
  ASSERT_EQ(host.File().IoControl(0x222218, {}, log, n, nullptr), 0u);
  std::string text(log.begin(), log.end());
  // 270F is 9999, the wValue of the last write, followed by its wIndex and its length of 16.
  EXPECT_TRUE(text.ends_with("req 21 270F 0000 16\n")) << text.substr(text.size() - 40);
}

}  // namespace
}  // namespace tirlo::sim
