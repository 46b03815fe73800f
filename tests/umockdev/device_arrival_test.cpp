// Every USB kind of the family and its bootloader, as the libusb backend
// finds them by their vendor and product ids: present at start, unplugged,
// plugged in again.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "firmware/product_catalog.h"
#include "sim/scripted_model.h"
#include "umockdev/support/real_backend_fixture.h"
#include "usb/device_notifier.h"

namespace tirlo::test {
namespace {

// The family's USB ids (vendor 0x2B1A) and the interface class each stands for.
struct TKindRow {
  const char* Name;
  uint16_t ProductId;
  TGUID Class;
};

const TKindRow kKinds[] = {
    {"target controller", 0x0002, kTargetControllerClass},
    {"trigger", 0x0005, kTriggerClass},
    {"pulse (clip)", 0x000A, kPulseClass},
    {"network controller", 0x000E, kNetworkControllerClass},
    {"pulse (Polar)", 0x0013, kPulseClass},
    {"optical sensor", 0x0020, kSensorClass},
    {"network controller 2", 0x0022, kNetworkControllerClass},
    {"optical sensor LX-02", 0x0023, kSensorClass},
    {"the family of product id 0x0030", 0x0030, kIgnoredFamilyClass},
    {"bootloader", 0x00FF, kStubClass},
};

struct TReport {
  bool Arrival;
  TGUID Class;
  std::string Path;
};

class DeviceArrivalTest : public RealBackendFixture {
 protected:
  // The notifier as the window sets it up: every class of the table.
  void Watch() {
    std::vector<TGUID> classes;
    for (const TKindRow& k : kKinds)
      if (std::ranges::find(classes, k.Class) == classes.end()) classes.push_back(k.Class);
    for (const TGUID& c : classes) {
      ASSERT_TRUE(fNotifier.AddInterface(
          c, [this](TDeviceNotifier*, const TGUID& g, const std::string& p) { fReports.push_back({true, g, p}); },
          [this](TDeviceNotifier*, const TGUID& g, const std::string& p) { fReports.push_back({false, g, p}); }));
    }
  }
  // The reports for the product id, in order.
  std::vector<TReport> ReportsOf(uint16_t productId) const {
    std::vector<TReport> found;
    std::string ids = fmt::format("vid_2b1a&pid_{:04x}", productId);
    for (const TReport& r : fReports)
      if (r.Path.find(ids) != std::string::npos) found.push_back(r);
    return found;
  }

  TDeviceNotifier fNotifier;
  std::vector<TReport> fReports;
};

TEST_F(DeviceArrivalTest, EveryKindIsFoundByItsIdsPresentUnpluggedAndPluggedAgain) {
  std::vector<std::shared_ptr<TUsbfsDevice>> devices;
  for (const TKindRow& k : kKinds)
    devices.push_back(fBus.Plug(std::make_unique<sim::TScriptedModel>(k.Class, 0x2B1A, k.ProductId)));
  Watch();
  fNotifier.FindDevices();
  // libusb may still hold arrivals it queued before the watch began; they
  // name devices already found and must not be reported again.
  Pump(200);
  for (const TKindRow& k : kKinds) {
    auto reports = ReportsOf(k.ProductId);
    ASSERT_EQ(reports.size(), 1u) << k.Name;
    EXPECT_TRUE(reports[0].Arrival && reports[0].Class == k.Class) << k.Name;
  }

  // Ten removals and arrivals go through the emulated bus, udev and
  // libusb's event thread: on a busy machine that takes a while.
  constexpr uint32_t kBusyMachineMs = 30000;
  for (auto& d : devices) d->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return fReports.size() >= 2 * std::size(kKinds); }, kBusyMachineMs));
  for (auto& d : devices) d->Replug();
  ASSERT_TRUE(PumpUntil([&] { return fReports.size() >= 3 * std::size(kKinds); }, kBusyMachineMs));
  for (const TKindRow& k : kKinds) {
    auto reports = ReportsOf(k.ProductId);
    ASSERT_EQ(reports.size(), 3u) << k.Name;
    EXPECT_FALSE(reports[1].Arrival) << k.Name;
    EXPECT_EQ(reports[1].Path, reports[0].Path) << k.Name;  // the removal names what arrived
    EXPECT_TRUE(reports[2].Arrival && reports[2].Class == k.Class) << k.Name;
    EXPECT_NE(reports[2].Path, reports[0].Path) << k.Name;  // a new address
  }
}

TEST_F(DeviceArrivalTest, OtherIdsAreNotReported) {
  Watch();
  // Product ids of no kind of the family: an unknown one, and a neighbour of
  // the bootloader's.
  fBus.Plug(std::make_unique<sim::TScriptedModel>(kSensorClass, 0x2B1A, 0x0040));
  fBus.Plug(std::make_unique<sim::TScriptedModel>(kSensorClass, 0x2B1A, 0x00FE));
  fBus.Plug(std::make_unique<sim::TScriptedModel>(kSensorClass, 0x2B1A, 0x0020));
  ASSERT_TRUE(PumpUntil([&] { return !fReports.empty(); }));
  Pump(100);
  ASSERT_EQ(fReports.size(), 1u);
  EXPECT_EQ(fReports[0].Class, kSensorClass);
}

// The whole window: a device plugged in while it runs is opened and offered
// through libusb; unplugged, the window lets go of it.
TEST_F(DeviceArrivalTest, WindowDescribesAPluggedTriggerAndForgetsItWhenUnplugged) {
  ASSERT_TRUE(Start());
  auto dev = Plug(sim::TriggerState(3, 0x0009));
  ASSERT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
  EXPECT_EQ(fView.Lines[2], "Product id is: 0x0005");
  EXPECT_NE(fForm->ActiveDevice(), nullptr);
  dev->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return fForm->ActiveDevice() == nullptr; }));
  EXPECT_FALSE(fView.UpdateEnabled);
  EXPECT_TRUE(fView.Lines.empty());
}

}  // namespace
}  // namespace tirlo::test
