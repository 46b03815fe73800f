/*
 * Drives a TDeviceNotifier and a TUsbDeviceEnumerator against the simulated machine of TSimTest
 * and checks which arrivals and removals reach which handler. Plugs and unplugs come in as
 * messages, so the tests that rely on them pump the thread; the others hand broadcast records
 * straight to DeviceChange and look at the outcome at once. Handlers made by Recorder append to
 * the fixture's lists, which are compared as whole sequences, so a surplus or misplaced event
 * fails a test too.
 */
#include "usb/device_notifier.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "usb/device_interface.h"
#include "usb/support/pump.h"
#include "usb/support/usb_sim_fixture.h"

namespace tirlo {
namespace {

using test::kClassA;
using test::kClassB;
using test::PumpFor;
using test::PumpUntil;

class DeviceNotifierTest : public test::TSimTest {
 protected:
  // Handlers that record "+path" for arrivals and "-path" for removals.
  TDeviceNotifyObj Recorder(char sign) {
    return [this, sign](TDeviceNotifier* sender, const TGUID& guid, const std::string& name) {
      EXPECT_EQ(sender, &fNotifier);
      // Both lists grow in the same call, so entry i of fGuids and entry i of fEvents describe one
      // event.
      fGuids.push_back(guid);
      fEvents.push_back(sign + name);
    };
  }

  // The base class members are built earlier and destroyed later, so the machine and its platform
  // scope are in place for the notifier's whole life.
  TDeviceNotifier fNotifier;
  std::vector<std::string> fEvents;
  std::vector<TGUID> fGuids;
};

TEST_F(DeviceNotifierTest, EnumeratorListsPresentDevicesOfOneClass) {
  auto a1 = Plug(kClassA, {}, "1");
  auto b = Plug(kClassB, {}, "2");
  auto a2 = Plug(kClassA, {}, "3");
  TUsbDeviceEnumerator e(kClassA);
  ASSERT_EQ(e.Count(), 2u);
  EXPECT_EQ(e.DeviceInfo(0).Path(), a1->Path());
  EXPECT_EQ(e.DeviceInfo(1).Path(), a2->Path());
  // The index counts within the class: a2 is the third device plugged but the second of kClassA,
  // hence 1.
  EXPECT_EQ(e.DeviceInfo(1).Index(), 1);
  EXPECT_EQ(e.DeviceInfo(1).GUID(), kClassA);
  a1->Unplug();
  // The list is built again after the unplug, which takes the count from 2 to 1.
  e.EnumDevices();
  EXPECT_EQ(e.Count(), 1u);
}

TEST_F(DeviceNotifierTest, FindDevicesReportsPresentDevicesInOrder) {
  fNotifier.FindDevices();  // no classes: nothing
  auto a1 = Plug(kClassA, {}, "1");
  auto a2 = Plug(kClassA, {}, "2");
  auto b = Plug(kClassB, {}, "3");
  // kClassB is registered first although its device is plugged last. The expected order b, a1, a2
  // therefore shows that classes go by registration and the devices of a class by plugging.
  ASSERT_TRUE(fNotifier.AddInterface(kClassB, Recorder('+'), Recorder('-')));
  ASSERT_TRUE(fNotifier.AddInterface(kClassA, Recorder('+'), Recorder('-')));
  EXPECT_EQ(fNotifier.LastError(), 0u);
  fNotifier.FindDevices();
  // Nothing pumps between FindDevices and this check, so the handlers must have run inside the
  // call.
  EXPECT_EQ(fEvents, (std::vector<std::string>{"+" + b->Path(), "+" + a1->Path(), "+" + a2->Path()}));
  EXPECT_EQ(fGuids[1], kClassA);
}

TEST_F(DeviceNotifierTest, ReportsArrivalAndRemovalOfRegisteredClassesOnly) {
  ASSERT_TRUE(fNotifier.AddInterface(kClassA, Recorder('+'), Recorder('-')));
  PumpFor(10);  // the arrivals of the plugs below only
  auto a = Plug(kClassA, {}, "1");
  auto b = Plug(kClassB, {}, "2");
  const std::string path = a->Path();
  ASSERT_TRUE(PumpUntil([&] { return fEvents.size() == 1; }));
  a->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return fEvents.size() == 2; }));
  // Gives a late duplicate or an event of kClassB time to show up; without it the comparison would
  // run as soon as the second event is in.
  PumpFor(20);
  EXPECT_EQ(fEvents, (std::vector<std::string>{"+" + path, "-" + path}));
}

TEST_F(DeviceNotifierTest, EventsOfAClassAreDroppedWhileItsHandlerRuns) {
  std::shared_ptr<sim::TSimDevice> second;
  std::shared_ptr<sim::TSimDevice> first;
  int arrivals = 0;
  int removals = 0;
  bool inHandler = false;
  auto onArrival = [&](TDeviceNotifier*, const TGUID&, const std::string&) {
    ++arrivals;
    // An arrival that did get through would be counted here but would not plug yet another device,
    // so a failure shows up as a wrong count and not as endless nesting.
    if (inHandler) return;
    inHandler = true;
    // As inside a modal dialog: another arrival and a removal of the class
    // come in while this handler pumps messages.
    second = Plug(kClassA, {}, "2");
    // Relies on the outer variable being set already: the arrival must be handled in the PumpUntil
    // below, after Plug has returned, and not inside Plug.
    first->Unplug();
    PumpFor(50);
    inHandler = false;
  };
  ASSERT_TRUE(fNotifier.AddInterface(
      kClassA, onArrival, [&](TDeviceNotifier*, const TGUID&, const std::string&) { ++removals; }));
  first = Plug(kClassA, {}, "1");
  ASSERT_TRUE(PumpUntil([&] { return arrivals >= 1 && !inHandler; }));
  PumpFor(30);
  // The arrival of the second device and the removal of the first were dropped, not put off: they
  // do not come up even after the handler has returned and 30 ms more were pumped.
  EXPECT_EQ(arrivals, 1);
  EXPECT_EQ(removals, 0);
  // The flag is down again: later events are reported.
  second->Unplug();
  EXPECT_TRUE(PumpUntil([&] { return removals == 1; }));
}

TEST_F(DeviceNotifierTest, OtherEventsAndDeviceTypesChangeNothing) {
  ASSERT_TRUE(fNotifier.AddInterface(kClassA, Recorder('+'), Recorder('-')));
  TDevBroadcastDeviceInterface iface;
  iface.DeviceType = kDbtDevTypDeviceInterface;
  iface.ClassGuid = kClassA;
  iface.Name = "\\\\?\\sim#x";
  // A bare header without class or name, so its DeviceType has to decide before the record is read
  // as a device interface.
  TDevBroadcastHeader volume;
  volume.DeviceType = 2;
  // The record names a registered class and the right device type here, so only the event code can
  // keep the handlers quiet.
  EXPECT_EQ(fNotifier.DeviceChange(0x8001, &iface), 1);  // remove pending
  EXPECT_EQ(fNotifier.DeviceChange(0x0007, &iface), 1);  // node changes
  EXPECT_EQ(fNotifier.DeviceChange(kDbtDeviceArrival, &volume), 1);
  EXPECT_EQ(fNotifier.DeviceChange(kDbtDeviceArrival, nullptr), 1);
  iface.ClassGuid = kClassB;
  EXPECT_EQ(fNotifier.DeviceChange(kDbtDeviceArrival, &iface), 1);  // unregistered class
  EXPECT_TRUE(fEvents.empty());
  iface.ClassGuid = kClassA;
  // The same record with a registered class and a removal code does get through, which shows that
  // the silence above came from the filtering.
  EXPECT_EQ(fNotifier.DeviceChange(kDbtDeviceRemoveComplete, &iface), 1);
  EXPECT_EQ(fEvents, (std::vector<std::string>{"-\\\\?\\sim#x"}));
}

// Plain procedures cannot capture; they report through this.
std::vector<std::string>* gPlainEvents = nullptr;
// gPlainEvents must point to a live vector whenever this runs; the test below sets it before the
// first event and clears it at its end.
void PlainArrival(TDeviceNotifier*, const TGUID&, const std::string& name) { gPlainEvents->push_back("plain " + name); }

TEST_F(DeviceNotifierTest, HandlerChoiceAndSilentConsumption) {
  std::vector<std::string> plain;
  gPlainEvents = &plain;
  TDevBroadcastDeviceInterface iface;
  iface.DeviceType = kDbtDevTypDeviceInterface;
  iface.Name = "p";

  // A class registered with plain procedures uses them, not the default.
  fNotifier.SetOnInsertDefault(Recorder('d'));
  ASSERT_TRUE(fNotifier.AddInterface(kClassB, PlainArrival, nullptr));
  iface.ClassGuid = kClassB;
  fNotifier.DeviceChange(kDbtDeviceArrival, &iface);
  EXPECT_EQ(plain, (std::vector<std::string>{"plain p"}));
  EXPECT_TRUE(fEvents.empty());
  // No removal procedure: the notifier's default handler would be next, and
  // there is none for removals, so the event is consumed silently.
  EXPECT_EQ(fNotifier.DeviceChange(kDbtDeviceRemoveComplete, &iface), 1);

  // AddInterface(GUID) copies the defaults at registration time.
  ASSERT_TRUE(fNotifier.AddInterface(kClassA));
  fNotifier.SetOnInsertDefault(nullptr);
  iface.ClassGuid = kClassA;
  fNotifier.DeviceChange(kDbtDeviceArrival, &iface);
  // The default was cleared after the registration, yet kClassA still calls the recorder it
  // copied: sign d and name p give "dp".
  EXPECT_EQ(fEvents, (std::vector<std::string>{"dp"}));
  gPlainEvents = nullptr;
}

TEST_F(DeviceNotifierTest, AFailingHandlerDoesNotBlockItsClass) {
  int calls = 0;
  ASSERT_TRUE(fNotifier.AddInterface(
      kClassA,
      [&](TDeviceNotifier*, const TGUID&, const std::string&) {
        ++calls;
        throw std::runtime_error("handler failed");
      },
      nullptr));
  TDevBroadcastDeviceInterface iface;
  iface.DeviceType = kDbtDevTypDeviceInterface;
  iface.ClassGuid = kClassA;
  // The exception must not leave DeviceChange, and the flag that drops events during a handler has
  // to come down with it. If it stayed up, the second event would be dropped and calls would stop
  // at 1.
  EXPECT_EQ(fNotifier.DeviceChange(kDbtDeviceArrival, &iface), 1);
  EXPECT_EQ(fNotifier.DeviceChange(kDbtDeviceArrival, &iface), 1);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tirlo
