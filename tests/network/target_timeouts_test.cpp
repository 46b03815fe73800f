// The timeout word each target operation sends with its command, as the
// simulated target took it: the controller waits that long for the answer,
// so a wrong word fails a slow step (an erase, a validation) on a real bus.
#include <gtest/gtest.h>

#include "network/support/network_fixture.h"
#include "network/target_stub.h"
#include "network/wireless_target.h"

namespace tirlo::test {
namespace {

using sim::TTargetMode;

class TargetTimeoutTest : public NetworkFixture {
 protected:
  // Gives null for an empty index as well as for an object of another class, so it can serve as
  // the condition of a wait for the bootloader.
  template <class T>
  T* TargetAt(uint8_t index) const {
    return dynamic_cast<T*>(fController->Targets(index));
  }
};

TEST_F(TargetTimeoutTest, EachOperationSendsItsTimeoutWord) {
  Open(Network({{1, Target(12, 5, 13)}}));
  PowerOn();
  auto* target = TargetAt<TWirelessTarget>(1);
  ASSERT_NE(target, nullptr);
  // Copied from the simulated target, since lock and unlock must carry the key it really has.
  const TDeviceKey key = Model().Target(1)->DeviceKey;
  ASSERT_TRUE(target->Lock(key));
  ASSERT_TRUE(target->Unlock(key));
  ASSERT_TRUE(target->SwitchToStub());
  // The switch replaces the object at index 1. The target pointer must not be used from here on.
  ASSERT_TRUE(PumpUntil([&] { return TargetAt<TTargetStub>(1) != nullptr; }));

  TTargetStub& stub = *TargetAt<TTargetStub>(1);
  ASSERT_TRUE(stub.EraseFlash());
  ASSERT_TRUE(stub.SetSynchro(TGOSTDataBlock{}));
  const uint8_t block[8] = {};
  ASSERT_TRUE(stub.WriteFlashBlock(0, block, 8));
  // The image is incomplete, so the result is false, but the command was sent and its timeout
  // recorded.
  EXPECT_FALSE(stub.ValidateFlash()) << "one block of an image";
  TSerialNum serial;
  ASSERT_TRUE(stub.GetSerialNum(serial));
  TDeviceKey read;
  ASSERT_TRUE(stub.GetDeviceKey(read));
  // Comes last because it leaves the bootloader, whose commands all have to be taken before.
  ASSERT_TRUE(stub.Reconnect());

  // Words with the top bit set are milliseconds: 0x81F4 is 500, 0x87D0 is 2000, 0xBA98 is 15000
  // and 0xF530 is 30000. The others, such as 250, are in mks.
  struct TCase {
    const char* What;
    TTargetMode Mode;
    uint8_t Command;
    uint16_t Timeout;
  } cases[] = {
      {"info block", TTargetMode::Application, 0x20, 250},
      {"properties", TTargetMode::Application, 0x21, 10000},
      {"lock", TTargetMode::Application, 0x61, 0x81F4},
      {"unlock", TTargetMode::Application, 0x62, 0x81F4},
      {"switch to the bootloader", TTargetMode::Application, 0xF0, 0},
      {"bootloader's info block", TTargetMode::Bootloader, 0x20, 250},
      {"erase", TTargetMode::Bootloader, 0x60, 0xBA98},
      {"block", TTargetMode::Bootloader, 0x61, 0x87D0},
      {"back to the application", TTargetMode::Bootloader, 0x62, 0},
      {"validate", TTargetMode::Bootloader, 0x63, 0xF530},
      {"hardware info", TTargetMode::Bootloader, 0x64, 0},
      {"synchronisation block", TTargetMode::Bootloader, 0x65, 0},
      {"serial number", TTargetMode::Bootloader, 0x66, 0},
      {"device key", TTargetMode::Bootloader, 0x6A, 0},
  };
  const auto& taken = Model().Target(1)->CommandTimeouts;
  for (const TCase& c : cases) {
    // Mode and command form the key together, because a code changes its meaning: 0x61 locks the
    // application but writes a block in the bootloader. A missing entry ends the test before the
    // iterator is read.
    auto it = taken.find({c.Mode, c.Command});
    ASSERT_NE(it, taken.end()) << c.What << ": not sent";
    EXPECT_EQ(it->second, c.Timeout) << c.What;
  }
}

}  // namespace
}  // namespace tirlo::test
