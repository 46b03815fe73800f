// A newer firmware set that arrives while a device is on screen serves the
// next offer; the offer on screen and its update keep the image they had.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/firmware_store.h"
#include "e2e/support/updater_fixture.h"
#include "firmware/gost_key_material.h"
#include "firmware/support/firmware_fixtures.h"
#include "firmware/support/local_http_server.h"
#include "firmware/support/test_publisher.h"
#include "sim/models/device_state.h"

namespace tirlo {
namespace {

const std::string kOffer = "Newer firmware found. To update click \"Update\" button";
const std::string kSuccess = "SUCCESS! Firmware updated.";

// The sensor's firmware 0x000B, enciphered with the factory key material.
TTirloUsbFirmwareCollection SensorSet() {
  const TGOSTKey key = GOSTKeyFromBytes(test::ReadFileBytes(TIRLO_FACTORY_KEY_FILE));
  const TGOSTTable table = GOSTTableFromBytes(test::ReadFileBytes(TIRLO_FACTORY_TABLE_FILE));
  // Product 0x20 and hardware 3 match the sensor plugged in below, and 0x0B is one above the
  // 0x000A that the form offers at first.
  auto dump = test::MakeDump(0x20, 0x0B, "@FWID@P0020&H0003&F000B&CMSP430F235");
  auto fw = std::make_unique<TTirloUsbFirmware>();
  fw->SetMemory(*dump, key, table, TGOSTDataBlock{});
  TTirloUsbFirmwareCollection set;
  set.AddFirmware(std::move(fw));
  return set;
}

class FirmwareSourceTest : public test::UpdaterFixture {};

TEST_F(FirmwareSourceTest, ANewerSetServesTheNextOfferNotTheOneOnScreen) {
  test::TTestSigningKey key;
  fSettings.TrustedKeys = {key.PublicKey()};
  ASSERT_TRUE(Start());
  auto dev = Plug(WithFactoryKeys(sim::SensorState(3, 0x0009)));
  ASSERT_TRUE(WaitLogged(kOffer));

  test::TLocalHttpServer server(test::Publish(SensorSet(), 1, key).Files("/fw/"));
  // The store works on the form's own user path with the same keys, so the set it accepts is the
  // one the form finds after StoredSetChanged().
  TFirmwareStore store(fForm->UserPath(), fSettings.TrustedKeys);
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_EQ(store.Refresh(server.BaseAddress() + "fw/", RefreshLimits(), now).Outcome, TRefreshOutcome::Accepted);
  fForm->StoredSetChanged();
  // The accepted set already holds 0x000B, but the sensor on screen was offered 0x000A and must
  // keep that image through the click.
  EXPECT_EQ(fForm->FindFirmware(0x20, 3)->VersionFW(), 0x000A);

  fForm->ClickUpdate();
  ASSERT_TRUE(WaitLogged(kSuccess, 20000));
  EXPECT_EQ(AppState(*dev)->VersionFW, 0x000A);

  dev->Unplug();
  // The first round logged the same offer text; clearing the lines makes the wait below depend on
  // the second arrival.
  fView.Lines.clear();
  // The sensor returns with the firmware the first update left, so only the fetched set can give a
  // newer one.
  dev = Plug(WithFactoryKeys(sim::SensorState(3, 0x000A)));
  ASSERT_TRUE(PumpUntil([&] { return !fView.Lines.empty() && fView.Lines.back() == kOffer; }));
  // rfind with position 0 tests the prefix only, as the text after "fetched " is left unchecked;
  // the 1 is the set number given to Publish.
  EXPECT_EQ(fForm->Images().OriginOf(0x20, 3).rfind("set 1, fetched ", 0), 0u);
  fForm->ClickUpdate();
  ASSERT_TRUE(PumpUntil([&] { return fView.Lines.back() == kSuccess; }, 20000));
  EXPECT_EQ(AppState(*dev)->VersionFW, 0x000B);
}

}  // namespace
}  // namespace tirlo
